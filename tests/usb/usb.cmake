# The HID link against a real USB stack. No machine here has USB, so a small Linux guest under
# qemu hosts the bootloader as a USB HID gadget (dummy_hcd, usb_f_hid) and runs the HID cases in
# one boot: hid_usb_guest_tests (and the reports-per-second figure, bench_usb_hid) inside the
# guest, test_hid_usb (tests/usb/run-guest.sh) on the host. The same boot runs the serial cases,
# acm_usb_guest_tests, over a CDC-ACM gadget (usb_f_acm) and the host's cdc-acm driver. The kernel is fetched once into
# KILNWISE_USB_GUEST_CACHE by tests/usb/fetch-kernel.sh.
set(KILNWISE_USB_GUEST_CACHE "${PROJECT_SOURCE_DIR}/build/usb-guest" CACHE PATH
    "Where the USB test guest's kernel and modules are kept (fetched when missing)")

# Runs inside the guest only, so it is not a test of its own on the host.
add_executable(hid_usb_guest_tests ${CMAKE_CURRENT_LIST_DIR}/test_hid_usb.cpp support/WindowFixture.h)
target_include_directories(hid_usb_guest_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(hid_usb_guest_tests PRIVATE kw_test_main_gui kw_gui kw_sim GTest::gtest)
target_compile_definitions(hid_usb_guest_tests PRIVATE KILNWISE_SIM_PATH="$<TARGET_FILE:kilnwise-sim>")
add_dependencies(hid_usb_guest_tests kilnwise-sim)

# kilnwise-cli through a real USB serial driver (cdc-acm on a CDC-ACM gadget), also in the guest.
add_executable(acm_usb_guest_tests ${CMAKE_CURRENT_LIST_DIR}/test_acm_usb.cpp
  support/CliProcess.h support/CliProcess.cpp)
target_include_directories(acm_usb_guest_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(acm_usb_guest_tests PRIVATE kw_test_main_core kw_sim kw_link GTest::gtest)
set_target_properties(acm_usb_guest_tests PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
target_compile_definitions(acm_usb_guest_tests PRIVATE KW_CLI_PROGRAM="$<TARGET_FILE:kilnwise-cli>"
  KW_SIM_PROGRAM="$<TARGET_FILE:kilnwise-sim>")
add_dependencies(acm_usb_guest_tests kilnwise-cli kilnwise-sim)

set(_kw_usb_bench)
if(KILNWISE_BENCHMARKS)
  add_executable(bench_usb_hid ${PROJECT_SOURCE_DIR}/benchmarks/usb_hid_throughput.cpp)
  target_link_libraries(bench_usb_hid PRIVATE kw_gui kw_sim)
  target_include_directories(bench_usb_hid PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(_kw_usb_bench --bench $<TARGET_FILE:bench_usb_hid>)
endif()

add_test(NAME test_hid_usb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run-guest.sh
    --cache ${KILNWISE_USB_GUEST_CACHE}
    --work ${CMAKE_CURRENT_BINARY_DIR}/usb-guest
    --test $<TARGET_FILE:hid_usb_guest_tests>
    --acm $<TARGET_FILE:acm_usb_guest_tests>
    --limit 360
    ${_kw_usb_bench})
# The guest is limited to 360 s; 77 means no qemu here.
set_tests_properties(test_hid_usb PROPERTIES TIMEOUT 420 SKIP_RETURN_CODE 77)
