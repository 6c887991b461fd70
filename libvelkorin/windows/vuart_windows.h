// Windows backend of the serial-port layer. The front reaches it through
// vuart_backend(); the operations are reachable by name as well, for the
// backend's own tests.
#pragma once

#include <cstdint>

#include "vuart.h"

// As with the other operations here, the int return is kept apart from the results, which come
// back through pointers: the list and its length.
int vuart_platform_enumerate_ports_win(vuart_port_info_t **list, uint32_t *count);
// The port handed back through `out` is the argument of every operation below, so opening comes
// first.
int vuart_platform_open_win(const char *path, const vuart_config_t *cfg, vuart_port_t **out);
int vuart_platform_close_win(vuart_port_t *port);
int vuart_platform_configure_win(vuart_port_t *port, const vuart_config_t *cfg);
int vuart_platform_get_config_win(vuart_port_t *port, vuart_config_t *cfg);
int vuart_platform_write_win(vuart_port_t *port, const uint8_t *buf, uint32_t len,
                             uint32_t *written);
// `cap` bounds what may be stored in `buf`; the byte count comes back through `got`, as `written`
// does for a write.
int vuart_platform_read_win(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got);
int vuart_platform_flush_input_win(vuart_port_t *port);
int vuart_platform_flush_output_win(vuart_port_t *port);
// The count is signed here, unlike the uint32_t counts of read and write.
int vuart_platform_bytes_available_win(vuart_port_t *port, int32_t *count);
int vuart_platform_set_dtr_win(vuart_port_t *port, bool on);
int vuart_platform_set_rts_win(vuart_port_t *port, bool on);
int vuart_platform_get_cts_win(vuart_port_t *port, uint8_t *state);
int vuart_platform_get_dsr_win(vuart_port_t *port, uint8_t *state);
int vuart_platform_get_cd_win(vuart_port_t *port, uint8_t *state);
int vuart_platform_get_ri_win(vuart_port_t *port, uint8_t *state);
int vuart_platform_send_break_win(vuart_port_t *port, int32_t duration_ms);
