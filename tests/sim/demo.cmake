# The demonstration program of scripts/run: a simulated board attached in
# process, one command exchanged through the library's frame layer.
add_executable(vk_demo ${CMAKE_CURRENT_LIST_DIR}/vk_demo.cpp)
target_link_libraries(vk_demo PRIVATE vksim_core)
