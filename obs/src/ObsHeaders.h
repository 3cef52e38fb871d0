// libobs together with the host API. Both name a colour format GS_BGRA (the
// host API's is the plugin's format code 6, libobs's an enumerator of
// gs_color_format), so libobs's is seen here as LIBOBS_GS_BGRA. Include this
// instead of either set of headers.
#pragma once

#define GS_BGRA LIBOBS_GS_BGRA
#include <obs-module.h>
#undef GS_BGRA

#include <HostBackend.h>
#include <OBSApi.h>
