// The legacy key names: consulted before SDL's own names, in both directions.
#include "key.hpp"

#include <array>
#include <cstddef>

namespace plexa::key {
namespace {

// One row of the legacy table, pairing an SDL key code with the name that compat_name returns for
// it and that compat_code accepts for it.
struct KeyName {
    SDL_Keycode code;
    const char* name;
};

// Searched in order, first match wins. Printable characters are named by
// themselves; upper-case letters and {|}~ have no row.
constexpr std::array compat_names = std::to_array<KeyName>({
    {0, ""},
    {SDLK_BACKSPACE, "backspace"}, {SDLK_TAB, "tab"}, {SDLK_RETURN, "return"},
    {SDLK_ESCAPE, "escape"}, {SDLK_SPACE, "space"},
    {'!', "!"}, {'"', "\""}, {'#', "#"}, {'$', "$"},
    {'%', "%"}, {'&', "&"}, {'\'', "'"}, {'(', "("},
    {')', ")"}, {'*', "*"}, {'+', "+"}, {',', ","},
    {'-', "-"}, {'.', "."}, {'/', "/"}, {'0', "0"},
    {'1', "1"}, {'2', "2"}, {'3', "3"}, {'4', "4"},
    {'5', "5"}, {'6', "6"}, {'7', "7"}, {'8', "8"},
    {'9', "9"}, {':', ":"}, {';', ";"}, {'<', "<"},
    {'=', "="}, {'>', ">"}, {'?', "?"}, {'@', "@"},
    {'[', "["}, {'\\', "\\"}, {']', "]"}, {'^', "^"},
    {'_', "_"}, {'`', "`"}, {'a', "a"}, {'b', "b"},
    {'c', "c"}, {'d', "d"}, {'e', "e"}, {'f', "f"},
    {'g', "g"}, {'h', "h"}, {'i', "i"}, {'j', "j"},
    {'k', "k"}, {'l', "l"}, {'m', "m"}, {'n', "n"},
    {'o', "o"}, {'p', "p"}, {'q', "q"}, {'r', "r"},
    {'s', "s"}, {'t', "t"}, {'u', "u"}, {'v', "v"},
    {'w', "w"}, {'x', "x"}, {'y', "y"}, {'z', "z"},
    {SDLK_DELETE, "delete"},
    {SDLK_CAPSLOCK, "caps lock"},
    {SDLK_F1, "f1"}, {SDLK_F2, "f2"}, {SDLK_F3, "f3"}, {SDLK_F4, "f4"},
    {SDLK_F5, "f5"}, {SDLK_F6, "f6"}, {SDLK_F7, "f7"}, {SDLK_F8, "f8"},
    {SDLK_F9, "f9"}, {SDLK_F10, "f10"}, {SDLK_F11, "f11"}, {SDLK_F12, "f12"},
    {SDLK_PRINTSCREEN, "print screen"},
    {SDLK_SCROLLLOCK, "scroll lock"},
    {SDLK_PAUSE, "break"},
    {SDLK_INSERT, "insert"},
    {SDLK_HOME, "home"},
    {SDLK_PAGEUP, "page up"},
    {SDLK_END, "end"},
    {SDLK_PAGEDOWN, "page down"},
    {SDLK_RIGHT, "right"},
    {SDLK_LEFT, "left"},
    {SDLK_DOWN, "down"},
    {SDLK_UP, "up"},
    {SDLK_NUMLOCKCLEAR, "numlock"},
    {SDLK_KP_DIVIDE, "[/]"},
    {SDLK_KP_MULTIPLY, "[*]"},
    {SDLK_KP_MINUS, "[-]"},
    {SDLK_KP_PLUS, "[+]"},
    {SDLK_KP_ENTER, "enter"},
    {SDLK_KP_1, "[1]"}, {SDLK_KP_2, "[2]"}, {SDLK_KP_3, "[3]"},
    {SDLK_KP_4, "[4]"}, {SDLK_KP_5, "[5]"}, {SDLK_KP_6, "[6]"},
    {SDLK_KP_7, "[7]"}, {SDLK_KP_8, "[8]"}, {SDLK_KP_9, "[9]"},
    {SDLK_KP_0, "[0]"},
    {SDLK_KP_PERIOD, "[.]"},
    {SDLK_POWER, "power"},
    {SDLK_KP_EQUALS, "equals"},
    {SDLK_F13, "f13"}, {SDLK_F14, "f14"}, {SDLK_F15, "f15"},
    {SDLK_HELP, "help"},
    {SDLK_MENU, "menu"},
    {SDLK_SYSREQ, "sys req"},
    {SDLK_CLEAR, "clear"},
    {SDLK_CURRENCYUNIT, "euro"},
    {SDLK_CURRENCYSUBUNIT, "CurrencySubUnit"},
    {SDLK_LCTRL, "left ctrl"},
    {SDLK_LSHIFT, "left shift"},
    {SDLK_LALT, "left alt"},
    {SDLK_LGUI, "left meta"},
    {SDLK_RCTRL, "right ctrl"},
    {SDLK_RSHIFT, "right shift"},
    {SDLK_RALT, "right alt"},
    {SDLK_RGUI, "right meta"},
    {SDLK_MODE, "alt gr"},
    {SDLK_AC_BACK, "AC Back"},
});
// Pins the row count, so any added or removed row stops the build until this number is changed to
// match.
static_assert(compat_names.size() == 134);

// Only 'A' to 'Z' are shifted ('Q' becomes 'q'). Every other byte, including non-ASCII bytes,
// passes through unchanged, so names compare case-blind in ASCII only.
constexpr char ascii_lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same test as SDL_strcasecmp == 0, usable at compile time.
constexpr bool same_name(const char* a, const char* b) noexcept
{
    // The loop stops at the first terminator. "Tab" against "tab" runs three steps and then finds
    // both at '\0', so the result is true. "tab" against "tabs" leaves *b at 's', so a prefix
    // never counts as a match.
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// First match wins, so a repeated code or name would hide a row for good.
constexpr bool rows_distinct() noexcept
{
    // Compares every pair i < j by code and by case-folded name, which is 134 * 133 / 2 = 8911
    // checks at compile time. Row 0 claims code 0 and its name, so no later row may reuse either.
    for (std::size_t i = 0; i < compat_names.size(); ++i) {
        for (std::size_t j = i + 1; j < compat_names.size(); ++j) {
            if (compat_names[i].code == compat_names[j].code ||
                same_name(compat_names[i].name, compat_names[j].name)) {
                return false;
            }
        }
    }
    return true;
}
// A duplicate code or name fails the build here, before it can silently shadow a later row.
static_assert(rows_distinct());

}  // namespace

// Uses a linear scan in table order. A code with no row gets row 0's name, the same result that
// code 0 itself gets from the loop.
const char* compat_name(SDL_Keycode code) noexcept
{
    for (const KeyName& row : compat_names) {
        if (row.code == code) {
            return row.name;
        }
    }
    return compat_names[0].name;
}

// SDL_strcasecmp applies the same test as same_name. Because names are proven distinct under that
// test, at most one row can match, and the scan's order only affects speed.
std::optional<SDL_Keycode> compat_code(const char* name) noexcept
{
    for (const KeyName& row : compat_names) {
        if (SDL_strcasecmp(row.name, name) == 0) {
            return row.code;
        }
    }
    return std::nullopt;
}

}  // namespace plexa::key
