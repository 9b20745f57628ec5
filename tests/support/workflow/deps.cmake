target_link_libraries(support_workflow PUBLIC support_host host_standin pades_hostbridge)
# The host stand-in's workflows ("workflow/SigningWorkflow.h", ...) for tests that drive them.
target_include_directories(support_workflow PUBLIC "${PROJECT_SOURCE_DIR}/platform/host/src")
