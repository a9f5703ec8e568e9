target_sources(kw_boot PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Protocol.h ${CMAKE_CURRENT_LIST_DIR}/Words.h
  ${CMAKE_CURRENT_LIST_DIR}/Session.h ${CMAKE_CURRENT_LIST_DIR}/Session.cpp)
