# velnor_tests_need(<suite> <target>...): sets VELNOR_TESTS_READY in the
# caller's scope to whether every target exists. When one does not, the
# suite's tests cannot be built; a test "<suite>.NotBuilt" takes their place
# and fails saying which targets are missing and why (the reason a folder
# gave with velnor_not_built), so that a suite never vanishes without a word.
function(velnor_tests_need suite)
  set(_missing)
  foreach(_target ${ARGN})
    if(NOT TARGET ${_target})
      get_property(_why GLOBAL PROPERTY VELNOR_NOT_BUILT_${_target})
      if(NOT _why)
        set(_why "not defined by the build")
      endif()
      list(APPEND _missing "${_target} (${_why})")
    endif()
  endforeach()
  if(_missing)
    list(JOIN _missing ", " _text)
    set(_text "the ${suite} tests are not built: missing ${_text}")
    message(WARNING "${_text}")
    add_test(NAME ${suite}.NotBuilt COMMAND sh -c "echo \"$1\" >&2; exit 1" sh "${_text}")
    set(VELNOR_TESTS_READY FALSE PARENT_SCOPE)
  else()
    set(VELNOR_TESTS_READY TRUE PARENT_SCOPE)
  endif()
endfunction()

# velnor_not_built(<target> <why>): a folder that leaves a target out says
# why, for the suites that need it.
function(velnor_not_built target why)
  set_property(GLOBAL PROPERTY VELNOR_NOT_BUILT_${target} "${why}")
endfunction()
