// JPX boxes read from and written to box streams, raw box copies, and a JPX file of three
// codestreams written with the box writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "J2KCompressedTarget.h"
#include "J2KStatus.h"
#include "J2KTestSupport.h"
#include "J2KUtils.h"
#include "JPCReader.h"
#include "JPXBoxAssoc.h"
#include "JPXBoxLabel.h"
#include "JPXBoxNList.h"
#include "JPXBoxRaw.h"
#include "JPXBoxUUID.h"
#include "JPXBoxXML.h"
#include "Jpeg2000ReaderManager.h"
#include "Jpeg2000ReaderStreamSource.h"
#include "QNFileSpec.h"
#include "QNIODynamicMemStream.h"
#include "QNIOMemStream.h"

namespace j2kboxestest {

using namespace Quenlo;
using namespace j2ktest;
using J2KKit::boxType;

namespace {

// The length field counts its own 8 header bytes and goes out most significant byte first:
// box("lbl ", "gml.data") has 8 bytes of content, so it starts 00 00 00 10. The type must be
// exactly four characters, or the length no longer matches.
std::string box(const char* type, const std::string& content) {
    const uint32_t length = uint32_t(content.size() + 8);
    std::string out;
    for (int i = 3; i >= 0; --i) out.push_back(char(length >> (8 * i)));
    return out + type + content;
}

// Everything written to a memory stream through the box writer.
struct Written {
    // Declaration order matters: target takes the address of memory, and family is opened on
    // target, so each must exist before the next and be destroyed after it.
    QNIODynamicMemStream memory;
    J2KCompressedTarget target{&memory};
    J2KKit::J2KFamilyTarget family;
    Written() {
        memory.initialize(256, 2.0f);
        memory.open();
        family.open(&target);
    }
    // Copies what has reached memory so far. The tests call this while family is still open, so
    // they depend on finished boxes already being there.
    std::string bytes() const {
        return std::string(reinterpret_cast<const char*>(memory.getBuffer()), memory.getLength());
    }
};

// QN_STS_FAILURE means the box header was refused; any other status comes from the object itself.
// The source and the input box end with this call, so callers can only check what the object has
// kept.
template <class Box>
QNStatus readFirstBox(const std::string& bytes, Box& object) {
    StringSource source(bytes);
    J2KKit::J2KInputBox in;
    if (!in.open(&source, 0, source.size())) return QN_STS_FAILURE;
    return object.read(&in);
}

TEST(JPXBoxTest, BoxesReadAndWriteBack) {
    const std::string uuid(16, '\x5a');
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The number list is built with an explicit size of 12 because its content starts with a NUL,
    // where a plain literal would end.
    const Row rows[] = {
        {"Label", box("lbl ", "gml.data")},
        {"Xml", box("xml ", "<a>b</a>")},
        {"Uuid", box("uuid", uuid + "payload")},
        {"NumberList", box("nlst", std::string("\0\0\0\1\0\0\0\2\0\0\0\3", 12))},
    };
    for (const Row& row : rows) {
        std::unique_ptr<JPXBox> object;
        // Bytes 4 to 7 hold the type, which picks the class to read with. A new row of another
        // type needs its own branch here, or object stays null when it is read.
        const std::string t = row.bytes.substr(4, 4);
        if (t == "lbl ") object = std::make_unique<JPXBoxLabel>();
        if (t == "xml ") object = std::make_unique<JPXBoxXML>();
        if (t == "uuid") object = std::make_unique<JPXBoxUUID>();
        if (t == "nlst") object = std::make_unique<JPXBoxNList>();
        StringSource source(row.bytes);
        J2KKit::J2KInputBox in;
        ASSERT_TRUE(in.open(&source, 0, source.size())) << row.name;
        ASSERT_EQ(object->read(&in), QN_STS_SUCCESS) << row.name;
        Written out;
        ASSERT_EQ(object->write(&out.family, nullptr), QN_STS_SUCCESS) << row.name;
        // Comparing whole byte strings covers the length and type written as well as the content.
        EXPECT_EQ(out.bytes(), row.bytes) << row.name;
    }
}

TEST(JPXBoxTest, LabelAndNumberListContents) {
    JPXBoxLabel label;
    ASSERT_EQ(readFirstBox(box("lbl ", "gml.data"), label), QN_STS_SUCCESS);
    EXPECT_STREQ(label.getLabel(), "gml.data");
    struct Row {
        size_t payload;
        unsigned numbers;
    };
    // Entries take four bytes each: 12 bytes give 3 numbers, 10 give 2 with the last two bytes
    // ignored, and an empty payload is a valid list of none.
    for (const Row row : {Row{12, 3}, Row{10, 2}, Row{0, 0}}) {
        JPXBoxNList list;
        ASSERT_EQ(readFirstBox(box("nlst", std::string(row.payload, '\x01')), list),
                  QN_STS_SUCCESS);
        EXPECT_EQ(list.getNumNumbers(), row.numbers) << row.payload;
    }
}

TEST(JPXBoxTest, AssociationWritesItsSubBoxesInOrder) {
    auto* assoc = new JPXBoxAssoc();
    auto* label = new JPXBoxLabel();
    label->setLabel("gml.data");
    auto* xml = new JPXBoxXML();
    xml->setXML("<x/>");
    assoc->setFirst(label);
    // A null association is accepted and adds nothing, as the expected output holds just the label
    // and the XML.
    assoc->addAssoc(nullptr);
    assoc->addAssoc(xml);
    Written out;
    ASSERT_EQ(assoc->write(&out.family, nullptr), QN_STS_SUCCESS);
    // The sub-boxes take 16 and 12 bytes, so the outer length must be 8 + 28 = 36.
    EXPECT_EQ(out.bytes(), box("asoc", box("lbl ", "gml.data") + box("xml ", "<x/>")));
    delete assoc;
}

TEST(JPXBoxTest, RawCopies) {
    const std::string two = box("abcd", "12345") + box("efgh", "678");
    // A length of 0 means the box runs to the end of the stream. The copy gets the real length
    // instead, 8 + 14 = 22.
    const std::string toEnd = std::string("\0\0\0\0ijkl", 8) + "rest of stream";
    // The header promises 5 payload bytes, but only "12" is left after the cut.
    const std::string cut = box("abcd", "12345").substr(0, 10);
    // A length of 1 means that a 64-bit length follows the type. Here it is 0x100000010, which
    // less the 16 header bytes leaves exactly 2^32 of payload. Cut to 32 bits that would be 0, and
    // the copy would wrongly pass as an empty box.
    std::string big("\0\0\0\1wxyz\0\0\0\1\0\0\0\x10", 16);
    struct Row {
        const char* name;
        std::string input;
        bool single;
        QNStatus status;
        std::string output;
    };
    const Row rows[] = {
        {"SingleOfTwo", two, true, QN_STS_SUCCESS, box("abcd", "12345")},
        {"Both", two, false, QN_STS_SUCCESS, two},
        {"LengthZeroRunsToTheEnd", toEnd, true, QN_STS_SUCCESS, box("ijkl", "rest of stream")},
        {"StreamEndsInPayload", cut, true, QN_STS_J2K_ERROR_READING_METADATA, ""},
        {"FourGigabytePayload", big, true, QN_STS_J2K_ERROR_READING_METADATA, ""},
    };
    for (const Row& row : rows) {
        QNIOMemStream in;
        std::string data = row.input;
        ASSERT_EQ(in.initialize(data.data(), data.size()), QN_STS_SUCCESS);
        ASSERT_EQ(in.open(), QN_STS_SUCCESS);
        JPXBoxRaw raw;
        // With single set, the copy stops after the first box; otherwise it goes on to the end of
        // the stream. Read errors show up in the status of write().
        raw.setData(&in, row.single);
        Written out;
        EXPECT_EQ(raw.write(&out.family, nullptr), row.status) << row.name;
        // A failed copy must leave no output at all, not even a box header.
        EXPECT_EQ(out.bytes(), row.output) << row.name;
    }
}

TEST(J2KInputBoxTest, BoxesPassingTheirRangeAreRefused) {
    using Fault = J2KKit::J2KInputBox::Fault;
    struct Row {
        const char* name;
        std::string bytes;
        Fault fault;
    };
    // Some literals are split after the length because a hex escape takes in every hex digit that
    // follows, and "abcd" is all hex digits. The lengths fail in different ways: 32 in a 10-byte
    // source, 4 below the 8-byte header, and an extended 8 below its 16-byte header. No bytes at
    // all is reported as the end, not as a cut header.
    const Row rows[] = {
        {"PassesTheFile",
         std::string("\0\0\0\x20"
                     "abcd",
                     8) +
             "xy",
         Fault::length},
        {"BelowItsHeader",
         std::string("\0\0\0\x04"
                     "abcd",
                     8),
         Fault::length},
        {"HeaderCut", std::string("\0\0\0", 3), Fault::truncated},
        {"ExtendedTooShort", std::string("\0\0\0\1abcd\0\0\0\0\0\0\0\x08", 16), Fault::length},
        {"Empty", "", Fault::end},
    };
    for (const Row& row : rows) {
        StringSource source(row.bytes);
        J2KKit::J2KInputBox in;
        EXPECT_FALSE(in.open(&source, 0, source.size())) << row.name;
        EXPECT_EQ(in.fault(), row.fault) << row.name;
    }
    // A sub-box may not pass its parent.
    StringSource source(box("asoc", std::string("\0\0\0\x40"
                                                "lbl ",
                                                8)));
    J2KKit::J2KInputBox parent, child;
    ASSERT_TRUE(parent.open(&source, 0, source.size()));
    // The parent is valid with 8 bytes of content, while the child in it claims 0x40 = 64.
    EXPECT_FALSE(child.open(&parent));
    EXPECT_EQ(child.fault(), Fault::length);
}

std::string u32(uint32_t v) {
    std::string out;
    for (int i = 3; i >= 0; --i) out.push_back(char(v >> (8 * i)));
    return out;
}

// A JPX file of the signature, file type, header and one "jp2c" box per codestream given.
std::string jpxFile(const std::vector<std::string>& codestreams, uint32_t width, uint32_t height) {
    Written out;
    // Height comes before width. The remaining ihdr bytes give one component of 8 bits, stored as
    // 7, and colour space 17 is greyscale, which the stage is later expected to report.
    const std::string header =
        box("ihdr", u32(height) + u32(width) + std::string("\0\1\7\7\0\0", 6)) +
        box("colr", std::string("\1\0\0", 3) + u32(17));
    // The brand is "jpx " and "jp2 " appears just in the compatibility list, so a reader should
    // report the file as JP2 compatible but not as JP2.
    const std::string parts[] = {
        box("jP  ", "\x0d\x0a\x87\x0a"),
        box("ftyp", "jpx " + u32(0) + "jpx " + "jp2 "),
        box("jp2h", header),
    };
    std::string bytes;
    for (const std::string& p : parts) bytes += p;
    for (const std::string& c : codestreams) {
        J2KKit::J2KOutputBox jp2c;
        // Each box is closed before the next one opens on the same family, so the codestreams
        // follow one another in the order given.
        jp2c.open(&out.family, boxType("jp2c"));
        jp2c.write(reinterpret_cast<const uint8_t*>(c.data()), int(c.size()));
        jp2c.close();
    }
    return bytes + out.bytes();
}

TEST(J2KJpxTest, ThreeCodestreamsOpenEach) {
    TestTempDir dir;
    // Sizes differ per codestream (40x20, 33x21, 27x22), so a mixed-up index shows in the width or
    // the pixels.
    const uint32_t widths[3] = {40, 33, 27};
    std::vector<std::string> files, codestreams;
    for (int i = 0; i < 3; ++i) {
        files.push_back(
            encode(dir, "c" + std::to_string(i) + ".j2k", widths[i], 20 + i, 1, 8, false, "-n 2"));
        ASSERT_FALSE(files.back().empty());
        codestreams.push_back(TestTempDir::read(files.back()));
    }
    // The header carries the first codestream's size alone; the widths checked below for the
    // others must come from their own codestreams.
    const std::string jpx = dir.write("three.jpx", jpxFile(codestreams, 40, 20));
    ReaderRef reader;
    ASSERT_EQ(reader->initialize(QNFileSpec(jpx.c_str()), true, -1.0f, false), QN_STS_SUCCESS);
    Jpeg2000ReaderManager* manager = reader->getManager();
    EXPECT_FALSE(manager->isJP2());
    EXPECT_TRUE(manager->isJP2Compatible());
    EXPECT_FALSE(manager->isJPC());
    ASSERT_EQ(manager->getNumCodestreams(), 3u);
    EXPECT_EQ(manager->getImageInfo(3), nullptr);
    // The signature, file type, header and codestream boxes do not count as metadata.
    EXPECT_EQ(manager->getNumMetaBoxes(), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(manager->getImageInfo(i), nullptr);
        EXPECT_EQ(manager->getImageInfo(i)->width, widths[i]);
        QNIImageStage* stage = nullptr;
        ASSERT_EQ(manager->createImageStage(i, stage), QN_STS_SUCCESS);
        EXPECT_EQ(stage->getPixelProps().getColorSpace(), QNIColorSpace::GRAYSCALE);
        const QNIScene scene(0, 0, stage->getWidth(), stage->getHeight(), 1.0);
        Planes ours;
        EXPECT_EQ(readScene(*stage, scene, ours), QN_STS_SUCCESS);
        // The expected pixels come from the standalone codestream file, so being wrapped in a JPX
        // box must not change the result.
        const Planes expected =
            reference(dir, files[i], 0, 0, 0, widths[i], 20 + i, widths[i], 20 + i, 1, 8, false);
        EXPECT_EQ(ours, expected) << i;
        stage->release();
    }
    QNIImageStage* stage = nullptr;
    EXPECT_EQ(manager->createImageStage(3, stage), QN_STS_J2K_INVALID_CODESTREAM);
}

TEST(J2KJpxTest, TopLevelMetadataBoxesAreCollectedAndUuidsFound) {
    TestTempDir dir;
    const std::string file = encode(dir, "c.j2k", 20, 20, 1, 8, false, "-n 2");
    ASSERT_FALSE(file.empty());
    const std::string wanted(16, '\x11');
    std::string nearly = wanted;
    // Differs from the wanted id in the last byte alone, so a match has to compare all 16.
    nearly[15] = '\x12';
    // Five boxes are added and four are counted, "free" being left out. The association holds a
    // box with the wanted id ahead of the top-level one, so finding "right" shows that the search
    // does not go into sub-boxes.
    const std::string extra =
        box("uuid", nearly + "wrong") + box("asoc", box("lbl ", "x") + box("uuid", wanted + "in")) +
        box("xml ", "<m/>") + box("free", "zz") + box("uuid", wanted + "right");
    // The extra boxes come after the codestream, so the scan has to carry on past it.
    const std::string jpx = dir.write("m.jp2", jpxFile({TestTempDir::read(file)}, 20, 20) + extra);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.initialize(QNFileSpec(jpx.c_str()), false), QN_STS_SUCCESS);
    ASSERT_EQ(source.getNumMetaBoxes(), 4u);
    EXPECT_EQ(source.getMetaBox(0)->getType(), JPX_BOX_UUID);
    EXPECT_EQ(source.getMetaBox(1)->getType(), JPX_BOX_ASSOC);
    EXPECT_EQ(source.getMetaBox(2)->getType(), JPX_BOX_XML);
    unsigned char* bytes = nullptr;
    unsigned length = 0;
    // The returned bytes leave out the 16-byte id and belong to the caller, who frees them with
    // delete[].
    ASSERT_EQ(source.readMetadataBox(reinterpret_cast<const unsigned char*>(wanted.data()), bytes,
                                     length),
              QN_STS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "right");
    delete[] bytes;
    const std::string missing(16, '\x77');
    EXPECT_EQ(source.readMetadataBox(reinterpret_cast<const unsigned char*>(missing.data()), bytes,
                                     length),
              QN_STS_J2K_UUID_NOT_FOUND);
    EXPECT_EQ(source.createCodestream(0), QN_STS_SUCCESS);
    J2KKit::J2KCodestream* first = source.getCodestream(0);
    // Creating the same codestream again succeeds and keeps the existing object, so pointers
    // already handed out stay good.
    EXPECT_EQ(source.createCodestream(0), QN_STS_SUCCESS);
    EXPECT_EQ(source.getCodestream(0), first);
    source.deleteMetaBoxes();
    EXPECT_EQ(source.getNumMetaBoxes(), 0u);
}

}  // namespace

}  // namespace j2kboxestest
