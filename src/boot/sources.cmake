target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Protocol.h
  ${CMAKE_CURRENT_LIST_DIR}/Session.h ${CMAKE_CURRENT_LIST_DIR}/Session.cpp)
