# The HID link: report descriptors, discovery, reports, closing, and the reader handshake (the
# one test a ThreadSanitizer build needs: build and run test_hid_handshake).
kw_add_test(NAME test_hid_descriptor SOURCES test_hid_descriptor.cpp LIBS kw_link)
kw_add_test(NAME test_hid_link SOURCES test_hid_link.cpp LIBS kw_fakehid kw_link)
kw_add_test(NAME test_hid_handshake SOURCES test_hid_handshake.cpp LIBS kw_fakehid kw_link)
if(KILNWISE_TSAN)
  set_property(TEST test_hid_handshake APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${KW_TESTS_DIR}/tsan.supp")
endif()
