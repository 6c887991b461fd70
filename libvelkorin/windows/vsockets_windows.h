// Windows-only extras of the socket backend.
#pragma once

// The Winsock error of the last failed TCP send on the calling thread (0 when
// the last send on this thread succeeded or none was made). This is the
// system's number, distinct from the layer's last error (vs_get_last_error).
int vs_win_last_send_error(void);
