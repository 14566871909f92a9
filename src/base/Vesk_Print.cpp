// The placeholder formatter behind `vesk_print` (syntax in Vesk_Print.h).
#include "base/Vesk_Print.h"

#include "base/Vesk_Temporary_Storage.h"

// A position `i` walks the format: runs of plain text are copied whole, and a placeholder prints
// its argument through the type-erased `print` pointer.
void vesk_print_args_append(std::string &sb, std::string_view format, const Vesk_Print_Arg *args, int64_t count) {
    int64_t next = 0;  // index of the argument that a plain "%" inserts
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            size_t end = format.find('%', i);
            if (end == std::string_view::npos) end = format.size();
            sb.append(format.substr(i, end - i));
            i = end;
            continue;
        }
        i++;
        if (i < format.size() && format[i] == '%') {
            sb.push_back('%');
            i++;
            continue;
        }
        int64_t index = next;
        if (i < format.size() && format[i] == '0') {
            i++;  // "%0": the next argument, the digit swallowed
        } else if (i < format.size() && format[i] >= '1' && format[i] <= '9') {
            int64_t n = 0;
            // The bound on `n` prevents overflow: at most seven digits are taken, and digits
            // beyond those print as plain text.
            while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n < 1000000) {
                n = n * 10 + (format[i] - '0');
                i++;
            }
            index = n - 1;
        }
        // With two arguments, "%3 %" prints just the space: index 2 is out of range, and `next`
        // still moves on to 3.
        if (index >= 0 && index < count) args[index].print(sb, args[index].value);
        next = index + 1;
    }
}

// The copy lets `vesk_tprint` return a view although the string it formatted into is destroyed on
// return.
std::string_view vesk_tprint_string(const std::string &text) { return vesk_tcopy(text); }

std::string vesk_count_print(int64_t count, std::string_view one, std::string_view many) {
    return vesk_print("% %", count, count == 1 ? one : many);
}
