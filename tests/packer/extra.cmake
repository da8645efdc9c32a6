# The packet builder's tests against independent tools, and the example site:
# built once with the real programs, then checked by a plain link checker and
# in a headless browser.
find_library(TOV_STORMLIB storm REQUIRED)
target_link_libraries(packer_tests PRIVATE ${TOV_STORMLIB})
# The end-to-end tests run the programs.
foreach(_prog tovekpack tovek00 tov2htm)
  if(TARGET ${_prog})
    add_dependencies(packer_tests ${_prog})
  endif()
endforeach()

set(_site_work ${CMAKE_BINARY_DIR}/example-site)
add_test(NAME example_site.build
         COMMAND ${PROJECT_SOURCE_DIR}/examples/make-site.sh ${CMAKE_BINARY_DIR}/bin ${_site_work})
set_tests_properties(example_site.build PROPERTIES FIXTURES_SETUP example_site TIMEOUT 300)

add_test(NAME example_site.links
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_links.py ${_site_work}/site)
set_tests_properties(example_site.links PROPERTIES FIXTURES_REQUIRED example_site)

add_test(NAME example_site.browser
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/browser_test.py ${_site_work}/site
                 ${CMAKE_BINARY_DIR}/artifacts)
set_tests_properties(example_site.browser PROPERTIES
                     FIXTURES_REQUIRED example_site SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL TRUE)
