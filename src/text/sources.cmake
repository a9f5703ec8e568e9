target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Texts.h ${CMAKE_CURRENT_LIST_DIR}/Texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppendLog.h ${CMAKE_CURRENT_LIST_DIR}/AppendLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EscapeControls.h ${CMAKE_CURRENT_LIST_DIR}/EscapeControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EscapeControlsQt.h)
