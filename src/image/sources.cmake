target_sources(kw_image PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Firmware.h ${CMAKE_CURRENT_LIST_DIR}/Firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareSystem.h
  ${CMAKE_CURRENT_LIST_DIR}/IntelHex.h ${CMAKE_CURRENT_LIST_DIR}/IntelHex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HexCheckText.h ${CMAKE_CURRENT_LIST_DIR}/HexCheckText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha256.h ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareLoad.h ${CMAKE_CURRENT_LIST_DIR}/FirmwareLoad.cpp)
if(WIN32)
  target_sources(kw_image PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FirmwareWin32.cpp)
else()
  target_sources(kw_image PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FirmwarePosix.cpp)
endif()
