# native_vesk_add_test(NAME <name> VESK <target or absolute path> [ARGS <option>...])
#
# Adds a CTest test that runs the whole acceptance suite against a vesk: an
# executable target of the calling project, or a path. ARGS go to the suite
# (for example --format junit, or case names). Available after
# add_subdirectory/FetchContent of native_vesk, or find_package(native_vesk).
function(native_vesk_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;VESK" "ARGS")
  if(NOT arg_NAME OR NOT arg_VESK)
    message(FATAL_ERROR "native_vesk_add_test needs NAME and VESK")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "native_vesk_add_test: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(TARGET ${arg_VESK})
    set(vesk "$<TARGET_FILE:${arg_VESK}>")
  else()
    cmake_path(IS_ABSOLUTE arg_VESK vesk_is_absolute)
    if(NOT vesk_is_absolute)
      message(FATAL_ERROR "native_vesk_add_test: VESK must be a target or an absolute path; got '${arg_VESK}'")
    endif()
    set(vesk "${arg_VESK}")
  endif()
  add_test(NAME ${arg_NAME} COMMAND $<TARGET_FILE:native_vesk::native_vesk> --vesk ${vesk} ${arg_ARGS})
  # The suite's own limits bound each run of vesk; this bounds the whole.
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT 600)
endfunction()
