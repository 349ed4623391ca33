# Applies BRANTEL_SANITIZE to every target of the tree.
if(BRANTEL_SANITIZE STREQUAL "")
  return()
endif()
string(REPLACE "," ";" _brantel_sanitizers "${BRANTEL_SANITIZE}")
set(_flags "-fsanitize=${BRANTEL_SANITIZE}" -fno-omit-frame-pointer)
if("undefined" IN_LIST _brantel_sanitizers)
  # A sanitizer report is a test failure, not a warning.
  list(APPEND _flags -fno-sanitize-recover=undefined)
endif()
add_compile_options(${_flags})
add_link_options("-fsanitize=${BRANTEL_SANITIZE}")
