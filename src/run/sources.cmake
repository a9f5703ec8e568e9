# The runner: one session with its links and HID discovery, and what it waits for.
target_sources(kw_run PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Runner.h ${CMAKE_CURRENT_LIST_DIR}/Runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidDiscovery.h ${CMAKE_CURRENT_LIST_DIR}/HidDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Wakeup.h)
if(WIN32)
  target_sources(kw_run PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WakeupWin32.cpp)
else()
  target_sources(kw_run PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WakeupPosix.cpp)
endif()
