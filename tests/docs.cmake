# The README and the guides held to the tree: every link resolves, the engineers' code map names
# every folder, and kilnwise-cli's --help, its man page and the command-line guide list the same
# options, exit codes and time-limit defaults. No display, no network.
find_program(KW_PYTHON3 python3)
if(KW_PYTHON3)
  add_test(NAME test_docs_links
    COMMAND ${KW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_docs.py links ${PROJECT_SOURCE_DIR})
  add_test(NAME test_docs_code_map
    COMMAND ${KW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_docs.py code-map ${PROJECT_SOURCE_DIR})
  add_test(NAME test_cli_texts_agree
    COMMAND ${KW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_cli_texts.py $<TARGET_FILE:kilnwise-cli>
      ${PROJECT_SOURCE_DIR}/packaging/man/kilnwise-cli.1 ${PROJECT_SOURCE_DIR}/docs/command-line.md)
  set_tests_properties(test_docs_links test_docs_code_map test_cli_texts_agree PROPERTIES TIMEOUT 60)
else()
  message(WARNING "python3 not found: the checks of the README and the guides are left out")
endif()
