# The verification driver runs the checks of the validation library.
target_link_libraries(pades_engine PUBLIC pades_validation)
# While the time-stamp client has no sources yet, its library is no target and
# the engine's link to it would name a missing file: stand in with an empty one.
if(NOT TARGET pades_timestamp)
  add_library(pades_timestamp INTERFACE)
  target_link_libraries(pades_timestamp INTERFACE pades_validation)
endif()
