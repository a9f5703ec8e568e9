# kilnwise.exe: the window on Windows, plain Win32 and the common controls over the runner. One
# file to hand over: the C++ runtime and the threads library are linked in.
add_executable(kilnwise WIN32
  ${CMAKE_CURRENT_LIST_DIR}/WinMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlIds.h
  ${CMAKE_CURRENT_LIST_DIR}/Form1.h ${CMAKE_CURRENT_LIST_DIR}/Form1.cpp ${CMAKE_CURRENT_LIST_DIR}/Form1Run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunnerWaiter.h ${CMAKE_CURRENT_LIST_DIR}/RunnerWaiter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utf16.h)
target_include_directories(kilnwise PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(kilnwise PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_compile_options(kilnwise PRIVATE -municode)
target_link_options(kilnwise PRIVATE -municode -static)
target_link_libraries(kilnwise PRIVATE kw_form comctl32 comdlg32 gdi32 user32 ole32 oleacc uuid)
set_target_properties(kilnwise PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
kw_windows_resources(kilnwise NAME kilnwise DESCRIPTION "Kilnwise firmware flasher"
                     MANIFEST ${CMAKE_CURRENT_LIST_DIR}/kilnwise.manifest.in)
install(TARGETS kilnwise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
