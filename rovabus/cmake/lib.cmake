# Bus library: logging, environment, FIFO records, strings and files, name-value list
# (lib/utils/) and the name-value database (lib/db/). Tests live in tests/ beside each folder.
if(TARGET rovabus)
  # rbus_log_init registers the system's log layouts ("telvo", "telvo_r") before log4c starts.
  target_link_libraries(rovabus PUBLIC telvo_classes)

  set(ROVABUS_UTILS_TEST_DIR ${ROVABUS_LIB_DIR}/utils/tests)
  set(ROVABUS_DB_TEST_DIR ${ROVABUS_LIB_DIR}/db/tests)

  tvo_add_test(NAME rovabus_log_env_tests
    SOURCES ${ROVABUS_UTILS_TEST_DIR}/test_rbus_log_env.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_binf42d_tests
    SOURCES ${ROVABUS_UTILS_TEST_DIR}/test_binf42d.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_strfnxs_tests
    SOURCES ${ROVABUS_UTILS_TEST_DIR}/test_rbus_strfnxs.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_files_tests
    SOURCES ${ROVABUS_UTILS_TEST_DIR}/test_acc_files.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_namevalue_tests
    SOURCES ${ROVABUS_UTILS_TEST_DIR}/test_namevalue.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_db_tests
    SOURCES ${ROVABUS_DB_TEST_DIR}/test_rbus_db.cpp LIBS rovabus)
endif()
