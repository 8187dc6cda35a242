#pragma once
// The words the core writes for the user (traffic monitor entries, message texts) pass through
// one hook, so the window can give them in the user's language without the core knowing Qt. The
// texts here are the Chinese originals; with no translator set they come out exactly as written.
//
// Every text handed to Tr is a string literal in a Tr call or marked with QX71_TRANSLATE_NOOP,
// so the translation tools find it under the same context.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for the translation tools where it is defined; Tr translates it where it is used.
#define QX71_TRANSLATE_NOOP(context, text) text

namespace UiText {

using Translator = std::function<std::string(const char* context, const char* source)>;

// An empty translator gives every text as written.
void SetTranslator(Translator translator);

std::string Tr(const char* context, const char* source);

// text with %1, %2, ... (up to %9) replaced by the arguments in order, in one pass: a replaced
// argument is never scanned again, so a port name or device path cannot inject a marker.
std::string Arg(std::string_view text, std::initializer_list<std::string> args);

}  // namespace UiText
