// Fuzzes the YMODEM header block reader (name, NUL, decimal size, then fields the receiver ignores) and
// the received-name guard after it: the reader stays inside the block, and the name it yields can only
// ever make one plain file inside the target folder.
#include "transfer/SerXModem.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const QString& name = {})
{
    std::fprintf(stderr, "property broken: %s [%s]\n", what, name.toUtf8().toHex().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 + 8)
        return 0;
    // Exactly the block's bytes on the heap, so that a read past the end is caught.
    std::vector<uint8_t> block(data, data + size);
    const xymodem::BlockZeroInfo info = xymodem::ParseBlockZero(block.data(), int(block.size()));
    if (info.name.size() > qsizetype(size) || info.name.contains('\0'))
        Fail("the name runs past its NUL or the block");
    if (info.name != QByteArray(reinterpret_cast<const char*>(data), info.name.size()))
        Fail("the name is not the block's first bytes");
    if (info.size < 0 || (!info.sizeKnown && info.size != 0))
        Fail("a negative size, or a size without digits");

    const QString name = xymodem::SafeReceivedName(info.name);
    if (name.isEmpty() || name == "." || name == "..")
        Fail("a name that is no file", name);
    for (QChar ch : name) {
        if (ch == '/' || ch == '\\' || ch == ':' || ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            Fail("a path separator or control character left in the name", name);
    }
    const QString target = QStringLiteral("/target");
    if (QDir::cleanPath(target + "/" + name) != target + "/" + name)
        Fail("the name does not stay a plain file inside the target folder", name);
    return 0;
}
