# kilnwise-cli: the command-line flasher. Its logic is the library kw_cli (also used by the tests);
# like everything below it, it needs no Qt.
add_library(kw_cli STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CliTexts.h ${CMAKE_CURRENT_LIST_DIR}/CliTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliOptions.h ${CMAKE_CURRENT_LIST_DIR}/CliOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliConsole.h ${CMAKE_CURRENT_LIST_DIR}/CliConsole.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliCheck.h ${CMAKE_CURRENT_LIST_DIR}/CliCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliSession.h ${CMAKE_CURRENT_LIST_DIR}/CliSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliList.h ${CMAKE_CURRENT_LIST_DIR}/CliList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliJson.h ${CMAKE_CURRENT_LIST_DIR}/CliJson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliOutput.h ${CMAKE_CURRENT_LIST_DIR}/CliOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliPlatform.h)
if(WIN32)
  target_sources(kw_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CliPlatformWin32.cpp)
  target_link_libraries(kw_cli PRIVATE shell32 advapi32)  # CommandLineToArgvW, GetUserNameW
else()
  target_sources(kw_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CliPlatformPosix.cpp)
endif()
target_link_libraries(kw_cli PUBLIC kw_run)
set_target_properties(kw_cli PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

add_executable(kilnwise-cli ${CMAKE_CURRENT_LIST_DIR}/CliMain.cpp)
target_link_libraries(kilnwise-cli PRIVATE kw_cli)
set_target_properties(kilnwise-cli PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
if(WIN32)
  # One file to hand over: the C++ runtime and the threads library are linked in.
  target_link_options(kilnwise-cli PRIVATE -static)
  # The manifest declares long-path awareness (files are opened with wide calls already).
  kw_windows_resources(kilnwise-cli NAME kilnwise-cli DESCRIPTION "Kilnwise command-line firmware flasher"
                       MANIFEST ${CMAKE_CURRENT_LIST_DIR}/kilnwise-cli.manifest.in)
endif()
install(TARGETS kilnwise-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
