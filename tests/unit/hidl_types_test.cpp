// The transport's value types: header layout (they are copied between
// processes byte for byte), ownership of buffers and handles, conversions.
#include <hidl/HidlSupport.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace {

// A plain view of the 16-byte header: 8 bytes of pointer, 4 of count, 1 ownership flag and 3 of
// padding. The padding is named so that the tests can read it.
struct HeaderBytes {
    uint64_t pointer;
    uint32_t count;
    uint8_t owns;
    uint8_t pad[3];
};
static_assert(sizeof(HeaderBytes) == 16, "header view");

// Copies the raw bytes with memcpy, which reads the private fields without breaking aliasing
// rules. The result is only a snapshot: it owns nothing and has to be taken again after the header
// changes.
template <typename T>
HeaderBytes bytesOf(const T& header) {
    static_assert(sizeof(T) == 16, "16-byte header");
    HeaderBytes bytes;
    memcpy(&bytes, &header, sizeof(bytes));
    return bytes;
}

TEST(HidlVecTest, HeaderLayout) {
    hidl_vec<int32_t> empty;
    HeaderBytes e = bytesOf(empty);
    EXPECT_EQ(0u, e.pointer);
    EXPECT_EQ(0u, e.count);
    // The three bytes are OR-ed so that one comparison covers them. They must be zero because the
    // whole header is copied, padding included, and would otherwise carry stray memory along.
    EXPECT_EQ(0, e.pad[0] | e.pad[1] | e.pad[2]);

    hidl_vec<int32_t> vec{7, 8, 9};
    HeaderBytes h = bytesOf(vec);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vec.data()), h.pointer);
    EXPECT_EQ(3u, h.count);
    EXPECT_EQ(1, h.owns);
    EXPECT_EQ(0, h.pad[0] | h.pad[1] | h.pad[2]);
    // The buffer pointer sits at offset 0, where code that patches the pointer after a transfer
    // expects it.
    EXPECT_EQ(0u, hidl_vec<int32_t>::kOffsetOfBuffer);

    int32_t external[2] = {1, 2};
    vec.setToExternal(external, 2);
    h = bytesOf(vec);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(external), h.pointer);
    EXPECT_EQ(2u, h.count);
    // The same vector owned its buffer a moment ago; pointing it at outside memory has to clear
    // the flag as well as change the pointer and count.
    EXPECT_EQ(0, h.owns);
}

TEST(HidlStringTest, HeaderLayout) {
    hidl_string s("abc");
    HeaderBytes h = bytesOf(s);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.c_str()), h.pointer);
    // The count leaves out the terminating NUL, so "abc" gives 3.
    EXPECT_EQ(3u, h.count);
    EXPECT_EQ(1, h.owns);
    EXPECT_EQ(0, h.pad[0] | h.pad[1] | h.pad[2]);
    EXPECT_EQ(0u, hidl_string::kOffsetOfBuffer);
}

TEST(HidlHandleTest, HeaderLayout) {
    native_handle_t* nh = native_handle_create(0, 1);
    hidl_handle handle(nh);
    // A handle has no count, so HeaderBytes does not fit: the pointer fills bytes 0 to 7, the flag
    // is byte 8 and padding runs from 9 to 15.
    unsigned char bytes[16];
    memcpy(bytes, &handle, sizeof(bytes));
    uint64_t pointer;
    memcpy(&pointer, bytes, sizeof(pointer));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nh), pointer);
    for (int i = 9; i < 16; ++i) EXPECT_EQ(0, bytes[i]) << "padding byte " << i;
    EXPECT_EQ(0u, hidl_handle::kOffsetOfNativeHandle);
    // The handle was built from a raw pointer and only refers to it, so the test must free it.
    native_handle_delete(nh);
}

TEST(HidlVecTest, CopyOwnsANewBuffer) {
    hidl_vec<int32_t> original{1, 2, 3};
    hidl_vec<int32_t> copy(original);
    EXPECT_NE(original.data(), copy.data());
    EXPECT_EQ(original, copy);
    // Writing through the copy and reading the original shows that the buffers are separate,
    // beyond the pointers being different.
    copy[0] = 42;
    EXPECT_EQ(1, original[0]);

    hidl_vec<int32_t> assigned;
    assigned = original;
    EXPECT_NE(original.data(), assigned.data());
    // The reference makes the next line a self-assignment without spelling it as one. An
    // assignment that freed its buffer before copying would lose the elements here.
    hidl_vec<int32_t>& alias = assigned;
    assigned = alias;  // self-assignment keeps the contents
    EXPECT_EQ(original, assigned);

    // A copy of an external vector owns its own buffer.
    int32_t external[2] = {5, 6};
    hidl_vec<int32_t> view;
    view.setToExternal(external, 2);
    hidl_vec<int32_t> owned(view);
    EXPECT_NE(external, owned.data());
    EXPECT_EQ(1, bytesOf(owned).owns);
}

TEST(HidlVecTest, MoveTakesTheBuffer) {
    hidl_vec<int32_t> original{1, 2, 3};
    // Noted before the move, because afterwards the original no longer knows the address.
    const int32_t* buffer = original.data();
    hidl_vec<int32_t> moved(std::move(original));
    EXPECT_EQ(buffer, moved.data());
    EXPECT_EQ(3u, moved.size());
    EXPECT_EQ(0u, original.size());
    // The source must forget the buffer as well as its size, or two destructors would free the
    // same memory.
    EXPECT_EQ(nullptr, original.data());

    hidl_vec<int32_t> target{9};
    // The target already owns a buffer holding 9, so this covers replacing existing contents, not
    // just filling an empty vector.
    target = std::move(moved);
    EXPECT_EQ(buffer, target.data());
    EXPECT_EQ(0u, moved.size());
}

TEST(HidlVecTest, SetToExternalNeverFreesAndOwnedExternalIsFreed) {
    // Under a leak/heap checker: the first buffer must survive the vector,
    // the second must be freed by it.
    auto* external = new int32_t[3]{1, 2, 3};
    {
        hidl_vec<int32_t> view;
        view.setToExternal(external, 3);
        EXPECT_EQ(external, view.data());
        // Going from 3 elements to 2 still makes a new buffer, here holding 1 and 2. Shrinking in
        // place would leave the vector pointing at memory it does not own.
        view.resize(2);  // resizing makes an owned copy and leaves `external` alone
        EXPECT_NE(external, view.data());
        EXPECT_EQ(2, view[1]);
    }
    EXPECT_EQ(3, external[2]);
    {
        hidl_vec<int32_t> owner;
        // With shouldOwn set, the vector's destructor frees the array, so it must come from new[]
        // and the test must not delete it.
        owner.setToExternal(external, 3, true /* shouldOwn */);
    }
}

TEST(HidlVecTest, ReleaseData) {
    hidl_vec<int32_t> vec{1, 2};
    // Ownership passes to the caller, who has to use delete[]. The vector is left empty and frees
    // nothing later.
    int32_t* data = vec.releaseData();
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(2, data[1]);
    EXPECT_EQ(0u, vec.size());
    EXPECT_EQ(nullptr, vec.data());
    delete[] data;

    // A vector that does not own its buffer gives nothing away, whatever its size.
    int32_t external[2] = {1, 2};
    // Size 0 is tried with a non-null pointer to show that ownership, not emptiness, decides the
    // answer.
    for (size_t size : {size_t{2}, size_t{0}}) {
        hidl_vec<int32_t> view;
        view.setToExternal(external, size);
        EXPECT_EQ(nullptr, view.releaseData()) << "size " << size;
    }
}

TEST(HidlVecTest, ResizeKeepsElements) {
    // Strings are used because they own buffers of their own; moving them as raw bytes or dropping
    // them would show in the contents or under a heap checker.
    hidl_vec<hidl_string> vec{"a", "b", "c"};
    vec.resize(5);
    ASSERT_EQ(5u, vec.size());
    EXPECT_EQ("a", vec[0]);
    EXPECT_EQ("c", vec[2]);
    // Growing from 3 to 5 adds default elements at indexes 3 and 4.
    EXPECT_TRUE(vec[4].empty());
    vec.resize(1);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ("a", vec[0]);
    vec.resize(0);
    EXPECT_EQ(0u, vec.size());
    EXPECT_EQ(nullptr, vec.data());
}

TEST(HidlVecTest, StdVectorConversions) {
    std::vector<uint8_t> source{1, 2, 3, 255};
    hidl_vec<uint8_t> vec(source);
    EXPECT_EQ(source.size(), vec.size());
    std::vector<uint8_t> back = vec;
    EXPECT_EQ(source, back);

    // Starting one past the beginning skips the 1 and leaves 2, 3 and 255.
    hidl_vec<uint8_t> fromIterators(source.begin() + 1, source.end());
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 255}), static_cast<std::vector<uint8_t>>(fromIterators));

    vec = std::vector<uint8_t>{};
    EXPECT_EQ(0u, vec.size());
    // Bytes are printed as numbers, not characters, so 255 stays readable.
    EXPECT_EQ("[1, 2, 3, 255]", toString(hidl_vec<uint8_t>(source)));
}

TEST(HidlVecDeathTest, MoreThan32BitsOfElementsEnds) {
    hidl_vec<uint8_t> vec;
    // The count field has 32 bits, so 2^32 elements would be cut to 0 if accepted. The call must
    // end the process, which the death test checks in a child. The caret is escaped because the
    // expected message is a regular expression.
    EXPECT_DEATH(vec.setToExternal(nullptr, size_t{1} << 32), "2\\^32");
}

TEST(HidlStringTest, CopiesAndNul) {
    const char* text = "descriptor";
    hidl_string s(text);
    EXPECT_NE(text, s.c_str());
    EXPECT_EQ(strlen(text), s.size());
    EXPECT_EQ('\0', s.c_str()[s.size()]);

    hidl_string empty;
    // An empty string still returns a valid, terminated pointer, so callers can pass it to C
    // functions without a null check.
    EXPECT_STREQ("", empty.c_str());
    EXPECT_TRUE(empty.empty());
    // A null pointer is accepted and gives the empty string.
    hidl_string fromNull(static_cast<const char*>(nullptr));
    EXPECT_STREQ("", fromNull.c_str());

    // A const char* stops at the first NUL; a std::string keeps every byte.
    hidl_string cut("ab\0cd");
    EXPECT_EQ(2u, cut.size());
    // The explicit length keeps all 5 bytes; without it the constructor would stop at the NUL
    // after "ab" and the test would compare 2.
    std::string withNul("ab\0cd", 5);
    hidl_string whole(withNul);
    EXPECT_EQ(5u, whole.size());
    EXPECT_EQ(withNul, static_cast<std::string>(whole));
    // Index 5 is the terminator added after the contents, distinct from the NUL at index 2 that
    // belongs to them.
    EXPECT_EQ('\0', whole.c_str()[5]);
    hidl_string counted("xyz", 2);
    EXPECT_EQ("xy", counted);

    hidl_string copy(whole);
    EXPECT_NE(whole.c_str(), copy.c_str());
    EXPECT_EQ(whole, copy);
}

TEST(HidlStringTest, AssignmentAndMove) {
    hidl_string s("first");
    s = "second";
    EXPECT_EQ("second", s);
    s = std::string("third");
    EXPECT_EQ("third", s);

    // Assigning from a pointer into its own buffer.
    s = s.c_str() + 2;
    // Skipping two characters of "third" leaves "ird". The source lies in the buffer being
    // replaced, so the new copy has to be made before the old one is freed.
    EXPECT_EQ("ird", s);

    hidl_string moved(std::move(s));
    EXPECT_EQ("ird", moved);
    // A moved-from string stays usable: it reads as empty rather than returning null.
    EXPECT_STREQ("", s.c_str());
    EXPECT_EQ(0u, s.size());

    hidl_string target("x");
    target = std::move(moved);
    EXPECT_EQ("ird", target);
    EXPECT_STREQ("", moved.c_str());

    char external[] = "ext";
    hidl_string view;
    // The length is 3 although the array has 4 bytes. The NUL after the text must be present,
    // since c_str returns this pointer directly.
    view.setToExternal(external, 3);
    EXPECT_EQ(external, view.c_str());
    hidl_string ownCopy(view);
    EXPECT_NE(external, ownCopy.c_str());
    view.clear();
    // Clearing drops the view's reference and leaves the outside bytes as they were.
    EXPECT_STREQ("ext", external);
}

TEST(HidlStringTest, Compare) {
    // The less column is strict, and a prefix sorts first: "ab" is less than "abc", while "abc"
    // against "ab" is neither equal nor less.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
        bool less;
    };
    const Case cases[] = {
        {"abc", "abc", true, false}, {"abc", "abd", false, true}, {"ab", "abc", false, true},
        {"abc", "ab", false, false}, {"", "", true, false},       {"", "a", false, true},
    };
    for (const Case& c : cases) {
        hidl_string a(c.a), b(c.b);
        EXPECT_EQ(c.equal, a == b) << c.a << " vs " << c.b;
        EXPECT_EQ(!c.equal, a != b) << c.a << " vs " << c.b;
        EXPECT_EQ(c.less, a < b) << c.a << " vs " << c.b;
        // The next comparisons mix in C strings and std::string on both sides, as each order needs
        // its own operator.
        EXPECT_EQ(c.equal, a == c.b);
        EXPECT_EQ(c.equal, c.b == a);
        EXPECT_EQ(c.equal, a == std::string(c.b));
        EXPECT_EQ(c.equal, std::string(c.b) == a);
    }
    // A null pointer equals no string, not even the empty one, although constructing from null
    // yields an empty string.
    EXPECT_FALSE(hidl_string("") == static_cast<const char*>(nullptr));
    // Bytes after a NUL count.
    EXPECT_NE(hidl_string(std::string("a\0b", 3)), hidl_string(std::string("a\0c", 3)));
    EXPECT_EQ("\"abc\"", toString(hidl_string("abc")));
}

TEST(HidlArrayTest, CopiesAndCompares) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    hidl_array<uint8_t, 4> a(bytes);
    EXPECT_NE(bytes, a.data());
    // The size is part of the type, so no object is needed. The extra parentheses keep the
    // template's comma from splitting the macro arguments.
    EXPECT_EQ(4u, (hidl_array<uint8_t, 4>::size()));
    EXPECT_EQ(3, a[2]);

    hidl_array<uint8_t, 4> b = a;
    EXPECT_EQ(a, b);
    b[0] = 9;
    EXPECT_NE(a, b);
    EXPECT_EQ(1, a[0]);

    hidl_array<uint8_t, 4> zero;
    // Default construction must zero the elements rather than leave them unset.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(0, zero[i]);

    // The variable named std does not hide the namespace on the next line, because lookup of a
    // name before :: ignores variables.
    std::array<uint8_t, 4> std = a;
    EXPECT_EQ((std::array<uint8_t, 4>{1, 2, 3, 4}), std);
    EXPECT_EQ(a, (hidl_array<uint8_t, 4>(std)));
}

// F_GETFD changes nothing and fails on a closed descriptor. The kernel reuses numbers, so the
// answer for a closed one holds only until something else is opened.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(HidlHandleTest, CopyOwnsDuplicatedDescriptorsAndClosesThem) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // Room for one descriptor and one integer, stored in that order: data[0] is the descriptor,
    // data[1] the integer. Cloning duplicates the first and copies the second as it is.
    native_handle_t* nh = native_handle_create(1, 1);
    ASSERT_NE(nullptr, nh);
    nh->data[0] = pipeFds[0];
    nh->data[1] = 77;

    hidl_handle ref(nh);  // refers only
    EXPECT_EQ(nh, ref.getNativeHandle());
    // Kept outside the block so that the number can still be tested after its owner is destroyed.
    int dupFd = -1;
    {
        hidl_handle copy(ref);
        ASSERT_NE(nullptr, copy.getNativeHandle());
        EXPECT_NE(nh, copy.getNativeHandle());
        dupFd = copy->data[0];
        EXPECT_NE(pipeFds[0], dupFd);
        EXPECT_TRUE(isOpen(dupFd));
        EXPECT_EQ(77, copy->data[1]);

        // The move takes the clone itself and leaves the source null, so the duplicate stays open
        // here and is closed once, when this object goes.
        hidl_handle moved(std::move(copy));
        EXPECT_EQ(nullptr, copy.getNativeHandle());
        EXPECT_EQ(dupFd, moved->data[0]);
        EXPECT_TRUE(isOpen(dupFd));
    }
    // The owned clone's descriptor went with it; the original stays open.
    EXPECT_FALSE(isOpen(dupFd));
    EXPECT_TRUE(isOpen(pipeFds[0]));

    hidl_handle assigned;
    assigned = ref;
    int assignedFd = assigned->data[0];
    // Assigning null makes the handle drop its owned clone, which closes the duplicated descriptor
    // at once.
    assigned = static_cast<const native_handle_t*>(nullptr);
    EXPECT_FALSE(isOpen(assignedFd));

    hidl_handle null;
    hidl_handle nullCopy(null);
    EXPECT_EQ(nullptr, nullCopy.getNativeHandle());

    // setTo with ownership closes and frees the handle it was given.
    native_handle_t* owned = native_handle_clone(nh);
    int ownedFd = owned->data[0];
    {
        hidl_handle owner;
        // The flag hands over the clone, so the test must neither close nor delete it afterwards.
        owner.setTo(owned, true);
    }
    EXPECT_FALSE(isOpen(ownedFd));

    // Detaches the referring handle first, so that it does not point at freed memory once nh is
    // deleted.
    ref = static_cast<const native_handle_t*>(nullptr);
    // Closing reads the descriptors out of the structure, so it must come before the delete, which
    // frees only memory. It also closes pipeFds[0], leaving just the write end for the last line.
    native_handle_close(nh);
    native_handle_delete(nh);
    close(pipeFds[1]);
}

}  // namespace
}  // namespace hardware
}  // namespace android
