#pragma once

// How deeply the elements of an XML text nest, found without building a tree: for texts that come
// from outside (a host's saved state, a chunk of a WAV file) before JUCE's XmlDocument, which
// recurses once per level and runs out of stack on a text of a few hundred thousand nested tags.
//
// The check follows the plain XML that our own writers (JUCE's XmlElement among them) produce:
// elements, attributes in single or double quotes, text, comments, CDATA sections, processing
// instructions before the first element and the character references &amp; &lt; &gt; &quot;
// &apos; &#n; and &#xh;. Anything else (a DOCTYPE with its entities, an instruction inside an
// element, markup inside a tag, an unquoted attribute, a name outside ASCII, bytes that are not
// well-formed UTF-8) makes the text unreadable here, so that nothing this
// check does not follow ever reaches the parser: the depth it reports is never below the one the
// parser builds.
//
// Like the parser, the scan ends at the first zero byte. Plain function, any thread; linear in the
// text, no allocation.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quavermint::util {

// The deepest nesting of elements in `text` (0 for a text without elements), or nullopt when the
// text is not plain XML as above, or when it nests deeper than `limit` (the scan stops there).
std::optional<std::size_t> plainXmlDepth(std::string_view text, std::size_t limit);

} // namespace quavermint::util
