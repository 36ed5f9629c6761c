#include "api/computer/computer.h"

#include <array>

namespace computer {
namespace {

// Pages name keys by the virtual key codes of the other desktop platform the API also runs on,
// so that the same page code works on both; X names them by keysym. Each key is translated
// here, once: the key code is the index, the X keysym the value (0: no such key). Keys are
// physical keys, as there: code 0 is the key A and types "a" unless Shift is down.
constexpr std::array<uint32_t, 0x7f> kKeysyms = [] {
    std::array<uint32_t, 0x7f> table{};
    const char letters[] = {'a', 's', 'd', 'f', 'h', 'g', 'z', 'x', 'c', 'v'}; // 0x00..0x09
    for (int i = 0; i < 10; ++i) {
        table[i] = static_cast<uint32_t>(letters[i]);
    }
    table[0x0B] = 'b';
    table[0x0C] = 'q';
    table[0x0D] = 'w';
    table[0x0E] = 'e';
    table[0x0F] = 'r';
    table[0x10] = 'y';
    table[0x11] = 't';
    table[0x12] = '1';
    table[0x13] = '2';
    table[0x14] = '3';
    table[0x15] = '4';
    table[0x16] = '6';
    table[0x17] = '5';
    table[0x18] = '=';
    table[0x19] = '9';
    table[0x1A] = '7';
    table[0x1B] = '-';
    table[0x1C] = '8';
    table[0x1D] = '0';
    table[0x1E] = ']';
    table[0x1F] = 'o';
    table[0x20] = 'u';
    table[0x21] = '[';
    table[0x22] = 'i';
    table[0x23] = 'p';
    table[0x24] = 0xff0d; // Return
    table[0x25] = 'l';
    table[0x26] = 'j';
    table[0x27] = '\'';
    table[0x28] = 'k';
    table[0x29] = ';';
    table[0x2A] = '\\';
    table[0x2B] = ',';
    table[0x2C] = '/';
    table[0x2D] = 'n';
    table[0x2E] = 'm';
    table[0x2F] = '.';
    table[0x30] = 0xff09; // Tab
    table[0x31] = ' ';
    table[0x32] = '`';
    table[0x33] = 0xff08;     // Delete, the key that erases backwards: BackSpace
    table[0x35] = 0xff1b;     // Escape
    table[0x36] = 0xffec;     // right Command: Super_R
    table[0x37] = 0xffeb;     // Command: Super_L
    table[0x38] = 0xffe1;     // Shift_L
    table[0x39] = 0xffe5;     // Caps_Lock
    table[0x3A] = 0xffe9;     // Option: Alt_L
    table[0x3B] = 0xffe3;     // Control_L
    table[0x3C] = 0xffe2;     // Shift_R
    table[0x3D] = 0xffea;     // right Option: Alt_R
    table[0x3E] = 0xffe4;     // Control_R
    table[0x40] = 0xffce;     // F17
    table[0x41] = 0xffae;     // KP_Decimal
    table[0x43] = 0xffaa;     // KP_Multiply
    table[0x45] = 0xffab;     // KP_Add
    table[0x47] = 0xff0b;     // keypad Clear
    table[0x48] = 0x1008ff13; // XF86AudioRaiseVolume
    table[0x49] = 0x1008ff11; // XF86AudioLowerVolume
    table[0x4A] = 0x1008ff12; // XF86AudioMute
    table[0x4B] = 0xffaf;     // KP_Divide
    table[0x4C] = 0xff8d;     // KP_Enter
    table[0x4E] = 0xffad;     // KP_Subtract
    table[0x4F] = 0xffcf;     // F18
    table[0x50] = 0xffd0;     // F19
    table[0x51] = 0xffbd;     // KP_Equal
    const int keypad[] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    for (int digit = 0; digit < 10; ++digit) {
        table[keypad[digit]] = 0xffb0 + digit; // KP_0 .. KP_9
    }
    table[0x5A] = 0xffd1; // F20
    table[0x60] = 0xffc2; // F5
    table[0x61] = 0xffc3; // F6
    table[0x62] = 0xffc4; // F7
    table[0x63] = 0xffc0; // F3
    table[0x64] = 0xffc5; // F8
    table[0x65] = 0xffc6; // F9
    table[0x67] = 0xffc8; // F11
    table[0x69] = 0xffca; // F13
    table[0x6A] = 0xffcd; // F16
    table[0x6B] = 0xffcb; // F14
    table[0x6D] = 0xffc7; // F10
    table[0x6F] = 0xffc9; // F12
    table[0x71] = 0xffcc; // F15
    table[0x72] = 0xff63; // Help sits where other keyboards have Insert
    table[0x73] = 0xff50; // Home
    table[0x74] = 0xff55; // Page Up (Prior)
    table[0x75] = 0xffff; // forward Delete
    table[0x76] = 0xffc1; // F4
    table[0x77] = 0xff57; // End
    table[0x78] = 0xffbf; // F2
    table[0x79] = 0xff56; // Page Down (Next)
    table[0x7A] = 0xffbe; // F1
    table[0x7B] = 0xff51; // Left
    table[0x7C] = 0xff53; // Right
    table[0x7D] = 0xff54; // Down
    table[0x7E] = 0xff52; // Up
    return table;
}();

} // namespace

std::optional<uint32_t> __keysymFor(int64_t keyCode) {
    if (keyCode < 0 || keyCode >= static_cast<int64_t>(kKeysyms.size()) || !kKeysyms[keyCode]) {
        return std::nullopt;
    }
    return kKeysyms[keyCode];
}

} // namespace computer
