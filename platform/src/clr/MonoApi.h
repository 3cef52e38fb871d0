// The part of Mono's embedding API that the hosting layer uses, looked up in
// libmono at run time so that the process does not depend on Mono at link time.
#pragma once

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/attrdefs.h>
#include <mono/metadata/class.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#include <string>

#include "platform/Clr.h"

namespace platform::clr {

#define VELNOR_MONO_FUNCTIONS(X)     \
  X(mono_set_dirs)                   \
  X(mono_assembly_getrootdir)        \
  X(mono_config_parse)               \
  X(mono_config_parse_memory)        \
  X(mono_set_signal_chaining)        \
  X(mono_set_crash_chaining)         \
  X(mono_jit_init_version)           \
  X(mono_get_root_domain)            \
  X(mono_domain_get)                 \
  X(mono_domain_set)                 \
  X(mono_domain_set_config)          \
  X(mono_domain_create_appdomain)    \
  X(mono_domain_try_unload)          \
  X(mono_thread_attach)              \
  X(mono_thread_current)             \
  X(mono_thread_detach)              \
  X(mono_assembly_open)              \
  X(mono_assembly_get_image)         \
  X(mono_image_strerror)             \
  X(mono_class_from_name)            \
  X(mono_class_get_methods)          \
  X(mono_class_get_name)             \
  X(mono_class_get_namespace)        \
  X(mono_class_get_method_from_name) \
  X(mono_get_object_class)           \
  X(mono_method_get_name)            \
  X(mono_method_get_flags)           \
  X(mono_method_signature)           \
  X(mono_signature_is_instance)      \
  X(mono_signature_get_param_count)  \
  X(mono_signature_get_return_type)  \
  X(mono_signature_get_params)       \
  X(mono_type_get_type)              \
  X(mono_type_is_byref)              \
  X(mono_string_new_utf16)           \
  X(mono_string_chars)               \
  X(mono_string_length)              \
  X(mono_runtime_invoke)             \
  X(mono_object_unbox)               \
  X(mono_object_get_class)           \
  X(mono_object_get_virtual_method)

struct MonoApi {
#define VELNOR_MONO_MEMBER(name) decltype(&::name) name = nullptr;
  VELNOR_MONO_FUNCTIONS(VELNOR_MONO_MEMBER)
#undef VELNOR_MONO_MEMBER
};

// The library named by $VELNOR_MONO_LIBRARY (default "libmonosgen-2.0.so.1"),
// opened once and never closed. Null, with the reason in *problem, when it does
// not open or lacks one of the functions; a later call tries again.
// Thread-safe.
const MonoApi* LoadMonoApi(RuntimeProblem* problem);

}  // namespace platform::clr
