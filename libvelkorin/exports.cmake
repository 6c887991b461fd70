# Keeps the shared object's dynamic symbol table to the public header's C
# exports (ELF platforms with a GNU-compatible linker).
if(NOT WIN32 AND NOT APPLE)
  set(_vk_map ${CMAKE_CURRENT_LIST_DIR}/velkorin.map)
  target_link_options(velkorin PRIVATE "LINKER:--version-script=${_vk_map}")
  set_property(TARGET velkorin APPEND PROPERTY LINK_DEPENDS ${_vk_map})
endif()
