# The time-stamp client reaches the Windows stand-in's HTTP retrieval and
# POCO's stream sockets directly.
target_link_libraries(pades_timestamp PUBLIC pades_win pades_asn1 pades_foundation win_standin Poco::Net Poco::Foundation)
