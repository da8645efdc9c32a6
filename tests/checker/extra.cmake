# The checker's catalogue of damages: a base made by tovek00, damaged byte by
# byte in copies, checked and repaired by tovekcheck, then read by
# python3-dbf, python3-dbfread, StormLib and Perl XBase::Index.
if(TARGET tovekcheck AND TARGET tovek00)
  add_test(NAME checker_catalogue
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/checker_test.py
            --tovek00 $<TARGET_FILE:tovek00> --tovekcheck $<TARGET_FILE:tovekcheck>
            --data ${TOV_TEST_DATA})
  set_tests_properties(checker_catalogue PROPERTIES TIMEOUT 600)
endif()
