#pragma once
// How a console interrupt ends the player, one implementation per platform (interrupt-linux.cpp,
// interrupt-win32.cpp).

namespace console {

/// From now on a console interrupt ends the process at once with `status`, printing nothing
/// (a later call changes the status):
/// SIGINT, SIGTERM, SIGHUP and SIGQUIT on Linux; Ctrl+C, Ctrl+Break, closing the console, logoff
/// and shutdown on Windows.
void EndOnInterrupt(int status);

}  // namespace console
