# The HTTP time-stamp retrieval posts its request with POCO's HTTP client.
target_link_libraries(win_standin PRIVATE Poco::Net Poco::Foundation)
