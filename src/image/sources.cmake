target_sources(kw_image PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Firmware.h ${CMAKE_CURRENT_LIST_DIR}/Firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntelHex.h ${CMAKE_CURRENT_LIST_DIR}/IntelHex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HexCheckText.h ${CMAKE_CURRENT_LIST_DIR}/HexCheckText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareLoad.h ${CMAKE_CURRENT_LIST_DIR}/FirmwareLoad.cpp)
