# The protected-resource list's commands (resmgr/list_commands.h).
target_sources(resmgr PRIVATE list_commands.cpp)
target_link_libraries(resmgr PUBLIC platform_settings)
