# The example site's search in a headless browser, from its folder and over a
# local HTTP server (the site is built by the example_site fixture).
add_test(NAME example_site.search
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/search_browser_test.py
                 ${CMAKE_BINARY_DIR}/example-site/site)
set_tests_properties(example_site.search PROPERTIES
                     FIXTURES_REQUIRED example_site SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL TRUE)

# The example site's Atom feed against the rules of the format.
add_test(NAME example_site.feed
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_feed.py
                 ${CMAKE_BINARY_DIR}/example-site/site/whatsnew.xml 20)
set_tests_properties(example_site.feed PROPERTIES FIXTURES_REQUIRED example_site)
