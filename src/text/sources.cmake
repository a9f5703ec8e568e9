target_sources(kw_text PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Texts.h ${CMAKE_CURRENT_LIST_DIR}/Texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogLine.h ${CMAKE_CURRENT_LIST_DIR}/LogLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EscapeControls.h ${CMAKE_CURRENT_LIST_DIR}/EscapeControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareView.h ${CMAKE_CURRENT_LIST_DIR}/FirmwareView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramInfo.h ${CMAKE_CURRENT_LIST_DIR}/ProgramInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utf.h ${CMAKE_CURRENT_LIST_DIR}/Utf.cpp)
if(WIN32)
  target_sources(kw_text PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LogTimeWin32.cpp)
else()
  target_sources(kw_text PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LogTimePosix.cpp)
endif()
