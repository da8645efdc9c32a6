# The listing unpacks snippet texts on worker threads (lister/feed.cc).
find_package(Threads REQUIRED)
target_link_libraries(tov_lister PUBLIC Threads::Threads)
