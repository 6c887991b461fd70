// DAC waveform texts (widgets/dac/dac_waveform_file): the lenient reading of
// the typed data field and the strict reading of a waveform file, through a
// file as the panel opens it.
//
// Input: byte 0 says whether the text also goes through a file, loaded and
// saved as the panel does (bit 0; the load reads into a buffer of the largest
// file it takes, so it is the slow part); the rest is the text (a file's
// bytes, read as UTF-8 as the panel reads them).
#include "fuzz_tool_common.h"

#include "widgets/dac/dac_waveform_file.h"
#include "widgets/dac/dac_waveform_generator.h"

namespace {

// The panel keeps no more codes than its model takes (128 in the shipped
// feature list), and the generator makes no more than kMaxPoints: even that
// many of the widest code, written as the panel writes them, fit in a file
// the panel opens again.
static_assert(qint64(dac_waveform::kMaxPoints) * qint64(sizeof("4095, ") - 1) <=
              dac_file::kMaxFileBytes);

bool allCodes(const QList<int> &codes) {
    for (int c : codes)
        if (c < 0 || c > dac_waveform::kMaxCode) return false;
    return true;
}

}  // namespace

static int testOne(fuzz::Input &in) {
    const bool throughFile = in.byte() & 1;
    const QByteArray bytes = in.rest();
    const QString text = QString::fromUtf8(bytes);

    // Typed text: every code the field keeps is one the board takes.
    const QList<int> typed = dac_file::parseTypedCodes(text);
    FUZZ_CHECK(allCodes(typed));
    // (An empty field reads as one 0 code, so only a non-empty list comes back as itself.)
    if (!typed.isEmpty())
        FUZZ_CHECK(dac_file::parseTypedCodes(dac_file::joinCodes(typed)) == typed);

    const std::optional<QList<int>> codes = dac_file::parseFileCodes(text);
    if (codes) {
        FUZZ_CHECK(!codes->isEmpty() && allCodes(*codes));
        // A saved waveform reads back as the same codes.
        FUZZ_CHECK(dac_file::parseFileCodes(dac_file::joinCodes(*codes)) == codes);
    }

    if (!throughFile) return 0;
    const QString path = fuzz::writeFile(QStringLiteral("wave.txt"), bytes);
    const dac_file::LoadResult loaded = dac_file::loadWaveformFile(path);
    if (bytes.size() > dac_file::kMaxFileBytes) {
        FUZZ_CHECK(loaded.status == dac_file::LoadResult::Status::Failed &&
                   !loaded.error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(loaded.status == (codes ? dac_file::LoadResult::Status::Loaded
                                       : dac_file::LoadResult::Status::Invalid));
    if (!codes) return 0;
    FUZZ_CHECK(loaded.codes == *codes);
    FUZZ_CHECK(dac_file::saveWaveformFile(path, loaded.codes).isEmpty());
    const dac_file::LoadResult again = dac_file::loadWaveformFile(path);
    // A saved waveform reads back as itself when its text fits in a file the
    // panel opens, as every waveform the panel holds does (see above). A file
    // of one-digit codes holds more codes than that, and written back with
    // ", " between them it can be over the bound: then it is refused by its
    // size, never read as other codes.
    if (dac_file::joinCodes(loaded.codes).toUtf8().size() <= dac_file::kMaxFileBytes)
        FUZZ_CHECK(again.status == dac_file::LoadResult::Status::Loaded &&
                   again.codes == loaded.codes);
    else
        FUZZ_CHECK(again.status == dac_file::LoadResult::Status::Failed && !again.error.isEmpty());
    return 0;
}

FUZZ_TOOL_TARGET(testOne)
