# add_python_test(NAME MODULE [ENV VAR=VALUE...] [PROPERTIES ...])
#
# Runs a Python test module (a path from the repository's root, such as Pacelock/system_test.py,
# optionally followed by a class: Pacelock/system_test.py:Ends) under unittest, from the root, with
# testkit importable and the module's settings in the environment (values may hold generator
# expressions; an emulator goes in as ${TEST_EMULATOR}, its words joined by spaces).
find_program(PYTHON3 python3 REQUIRED)

function(add_python_test name module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENV;PROPERTIES")
  string(REPLACE ":" "." target "${module}")
  string(REGEX REPLACE "\\.py(\\.|$)" "\\1" target "${target}")
  string(REPLACE "/" "." target "${target}")
  add_test(NAME ${name} COMMAND ${PYTHON3} -m unittest -v ${target}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set(environment "PYTHONPATH=${PROJECT_SOURCE_DIR}" "PYTHONDONTWRITEBYTECODE=1")
  foreach(setting IN LISTS arg_ENV)
    list(APPEND environment "${setting}")
  endforeach()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" ${arg_PROPERTIES})
endfunction()

# The emulator that runs this build's executables, as shell words for a test's environment.
string(JOIN " " TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
