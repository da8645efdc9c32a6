# Script tests of the updater: end-to-end runs of tovek00 in temporary
# directories, checked with our engine (updater_basecheck), python3-dbfread,
# StormLib's explode and Perl XBase::Index; and the crash test, which kills
# tovek00 while it merges a large packet (UPDATER_CRASH_KILLS=n for more).
if(TARGET tovek00)
  add_executable(updater_basecheck ${CMAKE_CURRENT_LIST_DIR}/basecheck.cc)
  target_link_libraries(updater_basecheck PRIVATE ${TOV_ALL_LIBS})
  target_include_directories(updater_basecheck PRIVATE ${PROJECT_SOURCE_DIR}/src)

  add_test(NAME updater_e2e
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py
            --tovek00 $<TARGET_FILE:tovek00> --basecheck $<TARGET_FILE:updater_basecheck>
            --data ${TOV_TEST_DATA})
  add_test(NAME updater_crash
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/crash_test.py
            --tovek00 $<TARGET_FILE:tovek00> --basecheck $<TARGET_FILE:updater_basecheck>
            --data ${TOV_TEST_DATA} --kills 12 --records 600)
  set_tests_properties(updater_crash PROPERTIES TIMEOUT 600)
endif()

# Shared use: the lister in a loop while an updater merges 3,000 snippets,
# two updaters at once on one base, an updater that gives up waiting.
if(TARGET tovek00 AND TARGET tov2htm AND TARGET tovekcheck)
  add_test(NAME updater_shared
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/shared_test.py
            --tovek00 $<TARGET_FILE:tovek00> --tov2htm $<TARGET_FILE:tov2htm>
            --tovekcheck $<TARGET_FILE:tovekcheck> --data ${TOV_TEST_DATA})
  set_tests_properties(updater_shared PROPERTIES TIMEOUT 600)
endif()
