# CLR hosting on Mono. libmono is opened at run time, so only Mono's headers
# are needed here (for the declarations of the functions looked up with dlsym).
pkg_check_modules(VELNOR_MONO_HEADERS REQUIRED mono-2)
target_sources(velnor_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClrHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManagedExports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MonoApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MonoRuntime.cpp)
target_include_directories(velnor_platform SYSTEM PRIVATE ${VELNOR_MONO_HEADERS_INCLUDE_DIRS})
target_link_libraries(velnor_platform PUBLIC ${CMAKE_DL_LIBS})
