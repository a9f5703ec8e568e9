target_sources(kw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Protocol.h
  ${CMAKE_CURRENT_LIST_DIR}/StatusCodes.h ${CMAKE_CURRENT_LIST_DIR}/StatusCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Entry.h ${CMAKE_CURRENT_LIST_DIR}/Entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlockPlan.h ${CMAKE_CURRENT_LIST_DIR}/BlockPlan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SendImage.h ${CMAKE_CURRENT_LIST_DIR}/SendImage.cpp)
target_sources(kw_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Poll.cpp ${CMAKE_CURRENT_LIST_DIR}/Transfer.cpp)
