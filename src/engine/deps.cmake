# The verification driver runs the checks of the validation library.
target_link_libraries(pades_engine PUBLIC pades_validation)
