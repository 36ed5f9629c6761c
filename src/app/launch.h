#pragma once

#include <string>

// The page that takes the user's browser into the application in browser and chrome modes. It
// holds the one-time launch code, so it lives where only this user can read it; the browser is
// handed its file address, which is no secret, since a command line is there for every user of
// the machine to read.
namespace launch {

// Start-up, main thread: writes a page that at once takes the browser to `url` into a file only
// this user can read, in a folder only this user can open: the single instance's place for
// `appId` ($XDG_RUNTIME_DIR/<appId>), or when that is not private, a new folder of this user's in
// the temporary folder. Its file:// address; "" with `problem` set when none could be written.
std::string writePage(const std::string& appId, const std::string& url, std::string& problem);
// Any thread, any number of times: removes the page (and the folder made for it), once the
// browser has come in with its code, and at exit.
void removePage();

} // namespace launch
