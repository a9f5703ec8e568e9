target_sources(kw_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Firmware.h ${CMAKE_CURRENT_LIST_DIR}/Firmware.cpp)
