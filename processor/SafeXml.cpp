/*
 * Turns untrusted XML bytes into a bounded tree of nodes, and number text into doubles.
 * readXmlSafely trims the bytes, rewrites the control references it finds and hands the result to
 * expat in a single call. Expat then drives TreeBuilder's callbacks, which grow the tree and stop
 * the parser at the first breach of a limit. The tree is moved out only once the parse has
 * succeeded and every opened element has closed. readNumber stands apart: it settles words, zeros
 * and extreme magnitudes by hand and leaves just the remaining digits to std::from_chars.
 */
#include "processor/SafeXml.h"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace ruvo
{

// The pointer leads into this node's own vector, so it holds only until the attributes change or
// the node goes.
const juce::String* XmlNode::findAttribute (juce::StringRef attributeName) const
{
    for (const auto& [key, value] : attributes)
        if (key == attributeName)
            return &value;
    return nullptr;
}

juce::String XmlNode::getAttribute (juce::StringRef attributeName, const juce::String& fallback) const
{
    const auto* value = findAttribute (attributeName);
    return value != nullptr ? *value : fallback;
}

namespace
{
    constexpr juce::juce_wchar replacementCharacter = 0xFFFD;

    // Lets a unique_ptr free the parser on every return path of readXmlSafely.
    struct ParserDeleter
    {
        void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
    };

    // Builds the node tree from expat's callbacks; any breach of the limits stops the parser.
    struct TreeBuilder
    {
        TreeBuilder (XML_Parser p, const XmlLimits& l, bool dropReplacements)
            : parser (p), limits (l), dropReplacementCharacters (dropReplacements)
        {
        }

        XML_Parser parser = nullptr;
        // Held by reference: the caller's limits must outlive the parse.
        const XmlLimits& limits;
        const bool dropReplacementCharacters;
        std::optional<XmlNode> root;
        // The path from the root to the innermost open element. The pointers stay valid because a
        // new node joins only the innermost element's children: if that vector reallocates, the
        // nodes that move are closed siblings, which nothing here points to.
        std::vector<XmlNode*> open;
        int elements = 0;
        // Stays set once raised. Expat may still deliver a callback after being stopped, so start
        // and end check it themselves.
        bool refused = false;

        void refuse()
        {
            refused = true;
            // XML_FALSE makes the stop final rather than a pause, so XML_Parse reports an error.
            XML_StopParser (parser, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** atts)
        {
            if (refused)
                return;
            // The depth is tested before the new element is pushed: with maxDepth 16, the
            // sixteenth nested element finds 15 open and passes, the seventeenth finds 16 and is
            // refused.
            if ((int) open.size() >= limits.maxDepth || ++elements > limits.maxElements || (open.empty() && root.has_value()))
                return refuse();

            XmlNode node;
            node.name = juce::String::fromUTF8 (name);
            // Expat passes names and values alternately in one array that ends with a null
            // pointer.
            for (int i = 0; atts[i] != nullptr && atts[i + 1] != nullptr; i += 2)
            {
                if ((int) node.attributes.size() >= limits.maxAttributesPerElement)
                    return refuse();
                auto key = juce::String::fromUTF8 (atts[i]);
                auto value = juce::String::fromUTF8 (atts[i + 1]);
                if (dropReplacementCharacters)
                    value = value.removeCharacters (juce::String::charToString (replacementCharacter));
                if (node.findAttribute (key) == nullptr)
                    node.attributes.emplace_back (std::move (key), std::move (value));
            }

            if (open.empty())
            {
                root = std::move (node);
                open.push_back (&*root);
            }
            else
            {
                auto& siblings = open.back()->children;
                siblings.push_back (std::move (node));
                open.push_back (&siblings.back());
            }
        }

        void end()
        {
            // After a refusal the matching start may have returned without pushing, so popping
            // here would unbalance the path.
            if (! refused && ! open.empty())
                open.pop_back();
        }

        // Callbacks run inside C code: nothing may be thrown through it.
        static void onStart (void* user, const XML_Char* name, const XML_Char** atts)
        {
            auto& self = *static_cast<TreeBuilder*> (user);
            try
            {
                self.start (name, atts);
            }
            catch (...)
            {
                self.refuse();
            }
        }

        static void onEnd (void* user, const XML_Char*) { static_cast<TreeBuilder*> (user)->end(); }

        // Refusing at the start of the declaration stops the parse before any entity in it can be
        // defined or expanded.
        static void onDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (user)->refuse();
        }

        static void onEntityDeclaration (void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                         const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<TreeBuilder*> (user)->refuse();
        }
    };

    bool startsWith (const char* bytes, size_t size, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return size >= length && std::memcmp (bytes, prefix, length) == 0;
    }

    // The length of a character reference to a control character that XML 1.0 refuses (one
    // of 1-8, 11, 12, 14-31, decimal or hexadecimal) at `p`, or 0 when there is none there.
    size_t controlReferenceLength (const char* p, const char* end)
    {
        // The shortest reference, such as "&#1;", takes four bytes, so the reads of p[1] and p[2]
        // stay inside the text.
        if (end - p < 4 || p[0] != '&' || p[1] != '#')
            return 0;
        const bool hex = p[2] == 'x';
        const char* q = p + (hex ? 3 : 2);
        int value = 0, digits = 0;
        // Stopping once the value reaches 32 keeps it from overflowing however many digits follow,
        // while leading zeros still pass. For "&#x1F;" it goes 1, then 1 * 16 + 15 = 31, and the
        // length returned is 6.
        for (; q < end && value < 32; ++q, ++digits)
        {
            const char c = *q;
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 10) + digit;
        }
        // Tab, line feed and carriage return (9, 10, 13) are legal in XML and stay as written; a
        // reference to 0 is left in place for expat to refuse.
        if (digits == 0 || q >= end || *q != ';' || value < 1 || value > 31 || value == 9 || value == 10 || value == 13)
            return 0;
        return (size_t) (q + 1 - p);
    }

    // Earlier builds wrote control characters in preset names as such references, which XML
    // refuses. Each becomes a reference to U+FFFD, legal exactly where the old one stood, so
    // the document's structure is judged as before; the reader then drops those characters.
    // Empty when the text holds no such reference.
    std::string withControlReferencesReplaced (const char* bytes, size_t size)
    {
        std::string text;
        const char* const end = bytes + size;
        // The first byte not yet carried over to `text`; "a&#1;b" becomes "a&#xFFFD;b" in three
        // appends.
        const char* copied = bytes;
        for (const char* p = bytes; p < end;)
        {
            p = static_cast<const char*> (std::memchr (p, '&', (size_t) (end - p)));
            if (p == nullptr)
                break;
            if (const auto length = controlReferenceLength (p, end))
            {
                // True only at the first replacement. A replacement is eight bytes and the
                // shortest reference four, so the spare 64 bytes cover at least 16 of them without
                // reallocating.
                if (text.empty())
                    text.reserve (size + 64);
                text.append (copied, p).append ("&#xFFFD;");
                p += length;
                copied = p;
            }
            else
            {
                ++p;
            }
        }
        if (! text.empty())
            text.append (copied, end);
        return text;
    }
} // namespace

std::optional<XmlNode> readXmlSafely (const void* data, size_t size, const XmlLimits& limits)
{
    // XML_Parse takes its length as an int, hence the second bound on the size.
    if (data == nullptr || size == 0 || size > limits.maxBytes || size > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto* bytes = static_cast<const char*> (data);
    // UTF-16 must skip the trimming below, since its plain Latin characters contain zero bytes.
    const bool utf16 = startsWith (bytes, size, "\xff\xfe") || startsWith (bytes, size, "\xfe\xff");
    if (! utf16)
    {
        // UTF-8 text ends at its first zero byte.
        if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size)))
            size = (size_t) (zero - bytes);
        if (startsWith (bytes, size, "\xef\xbb\xbf"))
            bytes += 3, size -= 3;
        if (size == 0)
            return {};
    }

    // Must live until XML_Parse returns, because `bytes` may point into it.
    const auto replaced = utf16 ? std::string() : withControlReferencesReplaced (bytes, size);
    if (! replaced.empty())
    {
        bytes = replaced.data();
        size = replaced.size();
        // Replacing can lengthen the text, so the int bound is tested again.
        if (size > (size_t) std::numeric_limits<int>::max())
            return {};
    }

    // With a byte-order mark expat picks UTF-16 itself; otherwise the text is UTF-8,
    // whatever its declaration says.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate (utf16 ? nullptr : "UTF-8"));
    if (parser == nullptr)
        return {};

    // U+FFFD is dropped only when references were replaced; in other documents it is kept as
    // ordinary text.
    TreeBuilder builder (parser.get(), limits, ! replaced.empty());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), &TreeBuilder::onStart, &TreeBuilder::onEnd);
    XML_SetStartDoctypeDeclHandler (parser.get(), &TreeBuilder::onDoctype);
    XML_SetEntityDeclHandler (parser.get(), &TreeBuilder::onEntityDeclaration);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_TRUE marks this as the whole document, so an element left open is an error rather than a
    // wait for more input.
    const auto status = XML_Parse (parser.get(), bytes, (int) size, XML_TRUE);
    if (status != XML_STATUS_OK || builder.refused || ! builder.root.has_value() || ! builder.open.empty())
        return {};

    return std::move (builder.root);
}

double readNumber (const juce::String& text)
{
    const char* p = text.toRawUTF8();
    while (*p == ' ' || (*p >= 9 && *p <= 13))
        ++p;

    bool negative = false;
    // The sign is taken off here because std::from_chars accepts no leading plus.
    if (*p == '-' || *p == '+')
        negative = (*p++ == '-');

    const auto lower = [] (char c) { return (char) (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
    // Only the first three letters count, and each is read only if the one before matched, so the
    // terminating zero is never passed.
    if (lower (p[0]) == 'n' && lower (p[1]) == 'a' && lower (p[2]) == 'n')
        return std::numeric_limits<double>::quiet_NaN();
    if (lower (p[0]) == 'i' && lower (p[1]) == 'n' && lower (p[2]) == 'f')
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    // Only plain decimal forms: digits, an optional point and fraction, an optional exponent.
    const char* const start = p;
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    bool anyDigit = false, nonZeroDigit = false;
    long long order = 0; // decimal exponent of the first non-zero digit, give or take one
    bool seenNonZero = false;
    for (; isDigit (*p); ++p)
    {
        anyDigit = true;
        if (*p != '0')
            seenNonZero = nonZeroDigit = true;
        // "123.4" ends with order 3 and "0.00123" with -2, each one above the exponent in
        // scientific notation. The cap keeps very long digit runs from growing it further.
        if (seenNonZero && order < 100000)
            ++order;
    }
    if (*p == '.')
        for (++p; isDigit (*p); ++p)
        {
            anyDigit = true;
            if (*p != '0')
                seenNonZero = nonZeroDigit = true;
            if (! seenNonZero && order > -100000)
                --order;
        }
    if (! anyDigit)
        return 0.0;

    // Moves past the exponent only if that has a digit, so "5em" reads as 5.
    const char* end = p;
    long long exponent = 0;
    if (*p == 'e' || *p == 'E')
    {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (*q == '-' || *q == '+')
            negativeExponent = (*q++ == '-');
        if (isDigit (*q))
        {
            for (; isDigit (*q); ++q)
                if (exponent < 100000)
                    exponent = exponent * 10 + (*q - '0');
            if (negativeExponent)
                exponent = -exponent;
            end = q;
        }
    }

    // Settled before the magnitude test, so that "0e999" is zero and not infinity.
    if (! nonZeroDigit)
        return negative ? -0.0 : 0.0;

    // Far outside the double range, decided before any conversion is attempted.
    const auto magnitude = order + exponent;
    // Doubles end near 1e308 and 1e-324, so 400 leaves ample room for the order being off by one;
    // "1e500" gives 1 + 500 = 501 and reads as infinity.
    if (magnitude > 400)
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (magnitude < -400)
        return negative ? -0.0 : 0.0;

    double value = 0.0;
    const auto result = std::from_chars (start, end, value, std::chars_format::general);
    // On a range error std::from_chars leaves the value untouched, so the magnitude tells which
    // side was missed: "1e309" gives 310 and infinity, "1e-330" gives -329 and zero.
    if (result.ec == std::errc::result_out_of_range)
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

} // namespace ruvo
