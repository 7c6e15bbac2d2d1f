// The stand-in DOS. Every service reads and writes the emulated memory, so
// the code under test sees the same bytes a real-mode program would.

#include "tests/shell/fake_dos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/dos/environment.h"
#include "platform/pc/far_call.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/pc_machine.h"

// Answers a handful of interrupt 21h functions from a chain of memory blocks kept in the emulated
// memory, and runs a real Linux process for EXEC. The constructor sets up the machine, lays out
// the chain and the prefix, and installs `Dos` last; the destructor undoes this. `Dos` picks a
// service by AH, and the services reach the one live object through `current`, so two instances
// cannot exist side by side. Block state is read afresh from memory on each call, so whatever the
// program under test writes there takes effect.
extern char** environ;

namespace fake_dos {
namespace {

constexpr uint16_t LIST_SEGMENT = 0x0116, LIST_OFFSET = 0x0026;

FakeDos* current = nullptr;
pc::SoftwareInterruptService previousDos = nullptr;

uint16_t Word(uint16_t segment, uint16_t offset) {
    uint16_t value = 0;
    pc::ReadMemory(segment, offset, &value, 2);
    return value;
}
void PutWord(uint16_t segment, uint16_t offset, uint16_t value) { pc::WriteMemory(segment, offset, &value, 2); }

// One memory control block. `header` is the segment of the block's own header paragraph, its
// memory starts one paragraph higher, and `size` counts paragraphs without the header. Owner 0
// means free; kind 'M' says another block follows, 'Z' marks the last.
struct Block {
    uint16_t header;
    char kind;
    uint16_t owner, size;
    // Computed in 32 bits, so a sum past FFFFh is not cut here. Header 1000h with size 100h ends
    // at 1101h, where the next header stands.
    uint32_t End() const { return header + 1u + size; }
};
// Header layout: the kind at byte 0, the owner at 1 and 2, the size at 3 and 4, low byte first.
// `WriteBlock` writes the same five bytes and leaves the rest of the paragraph alone.
Block ReadBlock(uint16_t header) {
    uint8_t b[5];
    pc::ReadMemory(header, 0, b, 5);
    return Block{header, static_cast<char>(b[0]), static_cast<uint16_t>(b[1] | b[2] << 8),
                 static_cast<uint16_t>(b[3] | b[4] << 8)};
}
void WriteBlock(const Block& block) {
    const uint8_t b[5] = {static_cast<uint8_t>(block.kind), static_cast<uint8_t>(block.owner),
                          static_cast<uint8_t>(block.owner >> 8), static_cast<uint8_t>(block.size),
                          static_cast<uint8_t>(block.size >> 8)};
    pc::WriteMemory(block.header, 0, b, 5);
}

// Collects the blocks in address order. False means a header with a wrong kind or no 'Z' block
// within 4096 steps, a bound that also ends a chain running in a circle; `blocks` then still holds
// those passed before the fault.
bool Chain(std::vector<Block>& blocks) {
    blocks.clear();
    uint32_t header = FIRST_BLOCK;
    for (int i = 0; i < 4096; ++i) {
        const Block block = ReadBlock(static_cast<uint16_t>(header));
        if (block.kind != 'M' && block.kind != 'Z') return false;
        blocks.push_back(block);
        if (block.kind == 'Z') return true;
        header = block.End();
    }
    return false;
}

// Joins free blocks that follow each other, as DOS does when it looks.
void JoinFree() {
    std::vector<Block> blocks;
    if (!Chain(blocks)) return;
    for (std::size_t i = 0; i + 1 < blocks.size();) {
        // The index stays put after a join, so a run of three or more free blocks collapses into
        // the first. The joined size gains one paragraph for the header swallowed, and the kind is
        // taken over so that a joined last block stays last.
        if (blocks[i].owner == 0 && blocks[i + 1].owner == 0) {
            blocks[i].size = static_cast<uint16_t>(blocks[i].size + 1 + blocks[i + 1].size);
            blocks[i].kind = blocks[i + 1].kind;
            WriteBlock(blocks[i]);
            blocks.erase(blocks.begin() + static_cast<long>(i) + 1);
        } else {
            ++i;
        }
    }
}

void Fail(pc::Registers& r, uint16_t error) {
    r.ax = error;
    r.SetCarry(true);
}
void Succeed(pc::Registers& r) { r.SetCarry(false); }

// A broken chain is not reported here: the answer then covers just the blocks before the break. 0
// means no free memory.
uint16_t Largest() {
    std::vector<Block> blocks;
    Chain(blocks);
    uint16_t largest = 0;
    for (const Block& b : blocks) {
        if (b.owner == 0 && b.size > largest) largest = b.size;
    }
    return largest;
}

// First fit: takes the lowest free block that is large enough and splits off the remainder. BX
// holds the paragraphs wanted; AX returns the segment after the header. On error 8 BX returns the
// largest free size, so asking for FFFFh is a way to query it.
void Allocate(pc::Registers& r) {
    JoinFree();
    std::vector<Block> blocks;
    if (!Chain(blocks)) return Fail(r, 7);
    for (Block b : blocks) {
        if (b.owner != 0 || b.size < r.bx) continue;
        if (b.size > r.bx) {
            // The remainder needs a header of its own, hence the extra 1. Taking 40h from a block
            // of 100h at header 1000h leaves a free block at 1041h of BFh paragraphs, which
            // inherits the old kind and so may be the last.
            const Block rest{static_cast<uint16_t>(b.header + 1 + r.bx), b.kind, 0,
                             static_cast<uint16_t>(b.size - r.bx - 1)};
            WriteBlock(rest);
            b.kind = 'M';
        }
        b.owner = current->Psp();
        b.size = r.bx;
        WriteBlock(b);
        r.ax = static_cast<uint16_t>(b.header + 1);
        return Succeed(r);
    }
    r.bx = Largest();
    Fail(r, 8);
}

void Free(pc::Registers& r) {
    // ES is the segment handed out by `Allocate`, so the header lies one paragraph below. Only the
    // kind byte is checked; neighbours are joined later, when `JoinFree` next runs.
    Block b = ReadBlock(static_cast<uint16_t>(r.es - 1));
    if (b.kind != 'M' && b.kind != 'Z') return Fail(r, 9);
    b.owner = 0;
    WriteBlock(b);
    Succeed(r);
}

// Joins the free blocks that follow the free block at `header` into it.
void JoinFreeAfter(uint16_t header) {
    Block block = ReadBlock(header);
    while (block.owner == 0 && block.kind == 'M') {
        const Block next = ReadBlock(static_cast<uint16_t>(block.End()));
        if (next.owner != 0) return;
        block.size = static_cast<uint16_t>(block.size + 1 + next.size);
        block.kind = next.kind;
        WriteBlock(block);
    }
}

// Like DOS: shrinking leaves a free block behind, growing takes the free
// blocks right after; nothing else in the chain is joined.
void Resize(pc::Registers& r) {
    // BX is the new size for the block at ES. Growth never moves the block, so it succeeds only if
    // enough free memory follows directly.
    Block b = ReadBlock(static_cast<uint16_t>(r.es - 1));
    if (b.kind != 'M' && b.kind != 'Z') return Fail(r, 9);
    if (r.bx <= b.size) {
        if (r.bx < b.size) {
            const Block rest{static_cast<uint16_t>(b.header + 1 + r.bx), b.kind, 0,
                             static_cast<uint16_t>(b.size - r.bx - 1)};
            WriteBlock(rest);
            b.kind = 'M';
            b.size = r.bx;
            WriteBlock(b);
            // `rest` may now stand right before another free block; joining them lets a later
            // growth or allocation use the whole stretch.
            JoinFreeAfter(rest.header);
        }
        return Succeed(r);
    }
    uint32_t room = b.size;
    Block next{};
    if (b.kind == 'M') {
        JoinFreeAfter(static_cast<uint16_t>(b.End()));
        next = ReadBlock(static_cast<uint16_t>(b.End()));
        // The header between the two blocks becomes usable as well: a block of 40h followed by a
        // free one of BFh has room for 100h.
        if (next.owner == 0) room += 1u + next.size;
    }
    if (r.bx > room) {
        // The block keeps its size on failure, and BX tells the caller the largest size it could
        // have had.
        r.bx = static_cast<uint16_t>(room);
        return Fail(r, 8);
    }
    // Of the paragraphs left, one becomes the header of the new free block, so `left` of 1 gives a
    // free block of size 0. With nothing left, the free block vanishes and its kind passes to the
    // grown one, or the chain would lose its 'Z'.
    const uint32_t left = room - r.bx;
    if (left > 0) {
        WriteBlock(Block{static_cast<uint16_t>(b.header + 1 + r.bx), next.kind, 0, static_cast<uint16_t>(left - 1)});
    } else {
        b.kind = next.kind;
    }
    b.size = r.bx;
    WriteBlock(b);
    Succeed(r);
}

// Stops at a zero byte or after `limit` characters, whichever comes first. The offset wraps within
// the segment.
std::string ReadString(uint16_t segment, uint16_t offset, std::size_t limit = 256) {
    std::string text;
    for (std::size_t i = 0; i < limit; ++i) {
        char c = 0;
        pc::ReadMemory(segment, static_cast<uint16_t>(offset + i), &c, 1);
        if (c == 0) break;
        text += c;
    }
    return text;
}

// The entries lie one after another, each with a closing zero; an empty string ends the list.
std::vector<std::string> EnvironmentAt(uint16_t segment) {
    std::vector<std::string> entries;
    uint16_t offset = 0;
    for (;;) {
        std::string entry = ReadString(segment, offset, 32768);
        if (entry.empty()) break;
        offset = static_cast<uint16_t>(offset + entry.size() + 1);
        entries.push_back(entry);
    }
    return entries;
}

bool IsLinuxProgram(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // Two bytes are enough for a script, four are needed for ELF. A file that cannot be opened
    // yields no bytes and so counts as no program.
    return (in.gcount() >= 2 && head[0] == '#' && head[1] == '!') ||
           (in.gcount() == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0);
}

// Records the state of memory first, then checks, then forks and waits. The record is stored
// before the first check, so a refused EXEC can be examined too, with `ran` left false. Refusals
// are 2 for a missing file, 11 for one Linux cannot run and 8 for too little memory, tested in
// that order.
void Exec(pc::Registers& r) {
    FakeDos& dos = *current;
    ExecRecord record;
    record.program = ReadString(r.ds, r.dx);
    const uint16_t envSegment = Word(r.es, r.bx);
    // The parameter block at ES:BX holds the environment segment, then a far pointer to the
    // command tail, whose first byte is its length.
    const uint16_t tailOffset = Word(r.es, r.bx + 2), tailSegment = Word(r.es, r.bx + 4);
    uint8_t length = 0;
    pc::ReadMemory(tailSegment, tailOffset, &length, 1);
    record.tail.resize(length);
    pc::ReadMemory(tailSegment, static_cast<uint16_t>(tailOffset + 1), record.tail.data(), length);
    // Environment segment 0 means the child inherits the caller's, found at offset 2Ch of the
    // prefix.
    record.environment = EnvironmentAt(envSegment ? envSegment : Word(dos.Psp(), 0x2C));
    record.mainBlockParagraphs = ReadBlock(static_cast<uint16_t>(dos.Psp() - 1)).size;
    JoinFree();
    // Measured after joining and before the child's environment is allocated, so this is what the
    // caller itself left free.
    record.largestFree = Largest();
    std::vector<Block> blocks;
    Chain(blocks);
    for (const Block& b : blocks) {
        if (b.owner == dos.Psp() && b.header + 1 != dos.Psp()) ++record.furtherBlocksOwned;
    }
    pc::ReadMemory(dos.Psp(), 0x18, record.handleEntries, 3);
    dos.lastExec_ = record;
    const std::string path = dos::ResolveDosName(record.program);
    if (access(path.c_str(), F_OK) != 0) return Fail(r, 2);
    if (!IsLinuxProgram(path)) return Fail(r, 11);
    if (record.largestFree < dos.settings.childNeedsParagraphs) return Fail(r, 8);
    // As DOS does, the child gets a copy of its environment (first fit).
    std::size_t environmentBytes = 1;
    for (const std::string& entry : record.environment) environmentBytes += entry.size() + 1;
    pc::Registers copy;
    // Rounded up to whole paragraphs, with one byte for the zero that ends the list: entries "A=1"
    // and "B=2" need 1 + 4 + 4 = 9 bytes, hence one paragraph. If the allocation fails the child
    // runs all the same, and nothing is freed afterwards.
    copy.bx = static_cast<uint16_t>((environmentBytes + 15) / 16);
    Allocate(copy);
    const uint16_t childEnvironment = copy.Carry() ? 0 : copy.ax;

    std::vector<std::string> arguments{path};
    // The tail is split at white space, without regard to quotes.
    std::istringstream words(record.tail);
    for (std::string word; words >> word;) arguments.push_back(word);
    const std::vector<std::string> environment = dos::LinuxEnvironmentFor(record.environment);

    int descriptors[3];
    // Looked up before the fork, so the child only has to move descriptors about.
    for (int i = 0; i < 3; ++i) descriptors[i] = dos::internal::StandardDescriptor(i);
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < 3; ++i) {
            if (descriptors[i] >= 0) dup2(descriptors[i], i);
            else if (descriptors[i] == dos::internal::STANDARD_CLOSED) close(i);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr), envp.push_back(nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve fails. `_exit` keeps the copied test process from running its
        // exit handlers or flushing inherited buffers a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (childEnvironment) {
        pc::Registers release;
        release.es = childEnvironment;
        Free(release);
    }
    // The low byte is the exit code, the high byte how the child ended: 0 normally, 1 by Ctrl-C, 2
    // by another abnormal end. Exit code 7 gives 0007h, death by SIGINT 0100h.
    if (WIFEXITED(status)) dos.returnCode_ = static_cast<uint16_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) dos.returnCode_ = 0x0100;
    else dos.returnCode_ = 0x0200;
    dos.lastExec_.ran = true;
    Succeed(r);
}

// Tries T0001000.TMP up to T0001999.TMP and gives up with error 80. The name is joined straight to
// the directory, which therefore has to bring its own separator, and the full name overwrites the
// caller's string: its buffer needs 13 more bytes, the closing zero included.
void CreateUnique(pc::Registers& r) {
    const std::string directory = ReadString(r.ds, r.dx);
    for (int n = 0; n < 1000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "T%07d.TMP", 1000 + n);
        const std::string full = directory + name;
        if (dos::FileExists(full)) continue;
        int handle = -1;
        if (const uint16_t error = dos::Create(full, static_cast<uint8_t>(r.cx), handle)) return Fail(r, error);
        pc::WriteMemory(r.ds, r.dx, full.c_str(), static_cast<uint16_t>(full.size() + 1));
        r.ax = static_cast<uint16_t>(handle);
        return Succeed(r);
    }
    Fail(r, 80);
}

// A function not listed returns with its registers untouched; nothing is passed on to the previous
// service. Version 6.22 is answered as 1606h, the major number in AL.
void Dos(pc::Registers& r) {
    switch (r.AH()) {
    case 0x30: r.ax = static_cast<uint16_t>(current->settings.dosMajor | current->settings.dosMinor << 8); return;
    case 0x44:
        if (r.AL() != 0x0A) return Fail(r, 1);
        r.dx = current->settings.filesRemote ? 0x8000 : 0;
        return Succeed(r);
    case 0x48: return Allocate(r);
    case 0x49: return Free(r);
    case 0x4A: return Resize(r);
    case 0x4B: return Exec(r);
    case 0x4D: r.ax = current->returnCode_; return;
    case 0x52: r.es = LIST_SEGMENT, r.bx = LIST_OFFSET; return;
    case 0x5A: return CreateUnique(r);
    case 0x62: r.bx = current->Psp(); return;
    default: return;
    }
}

}  // namespace

std::string SizeSetting(uint32_t kilobytes) { return kilobytes ? std::to_string(kilobytes) : "none"; }

FakeDos::FakeDos(const Settings& given) : settings(given) {
    // The machine's own EMS and XMS drivers, of the sizes asked for.
    if (const char* old = std::getenv("MORVAK_MACHINE")) hadMachine_ = true, oldMachine_ = old;
    const std::string machine = "ems=" + SizeSetting(settings.emsKilobytes) + ";xms=" + SizeSetting(settings.xmsKilobytes) +
                                ";dos=" + std::to_string(settings.dosMajor) + "." + std::to_string(settings.dosMinor);
    setenv("MORVAK_MACHINE", machine.c_str(), 1);
    pc::ResetMachine();
    uint8_t touch = 0;
    pc::ReadMemory(0, 0, &touch, 1);  // builds the machine, drivers and all
    current = this;
    // The chain: DOS, the door's environment, the door's main block with its
    // prefix, a further block of the door's, free memory.
    uint16_t header = FIRST_BLOCK;
    // Chosen so that the block ends at 0800h: 0253h + 1 + 05ACh.
    const uint16_t dosSize = 0x0800 - FIRST_BLOCK - 1;
    WriteBlock(Block{header, 'M', DOS_OWNER, dosSize});
    header = 0x0800;
    environment_ = static_cast<uint16_t>(header + 1);
    std::string entries;
    for (const std::string& entry : dos::DosEnvironment()) entries += entry + '\0';
    entries.resize(std::min<std::size_t>(entries.size(), 32767));
    entries.push_back('\0');
    const uint16_t environmentSize = static_cast<uint16_t>((entries.size() + 15) / 16);
    // Two headers lie between: the environment's and the main block's. An environment of 10h
    // paragraphs starts at 0801h, puts the main block's header at 0811h and the prefix at 0812h.
    psp_ = static_cast<uint16_t>(header + 1 + environmentSize + 1);
    // Owned by the prefix, so EXEC's count of further blocks includes the environment.
    WriteBlock(Block{header, 'M', psp_, environmentSize});
    pc::WriteMemory(environment_, 0, entries.data(), static_cast<uint16_t>(entries.size()));
    header = static_cast<uint16_t>(psp_ - 1);
    WriteBlock(Block{header, 'M', psp_, settings.mainBlockParagraphs});
    // The main block's bytes: a pattern a faulty read-back cannot keep.
    for (uint32_t i = 0; i < settings.mainBlockParagraphs * 16u; i += 16) {
        uint8_t line[16];
        // The multiple of 7 repeats after 256 paragraphs, so the last term adds 1 for each 4 KB:
        // paragraph 0 starts with 0, paragraph 1 with 7, paragraph 100h with 1. The fill has to
        // come before the prefix fields below, which lie in the same block.
        for (int j = 0; j < 16; ++j) line[j] = static_cast<uint8_t>((i / 16) * 7 + j * 13 + (i >> 12));
        pc::WriteMemory(static_cast<uint16_t>(psp_ + i / 16), 0, line, 16);
    }
    // The handle table of the prefix: five open handles, FFh for the free ones. Offsets 32h to 36h
    // then give its length and a far pointer to it.
    const uint8_t table[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    pc::WriteMemory(psp_, 0x18, table, 20);
    PutWord(psp_, 0x2C, environment_);
    PutWord(psp_, 0x32, 20);
    PutWord(psp_, 0x34, 0x18);
    PutWord(psp_, 0x36, psp_);
    header = static_cast<uint16_t>(psp_ + settings.mainBlockParagraphs);
    if (settings.extraBlockParagraphs) {
        extraBlock_ = static_cast<uint16_t>(header + 1);
        WriteBlock(Block{header, 'M', psp_, settings.extraBlockParagraphs});
        for (uint16_t i = 0; i < settings.extraBlockParagraphs; ++i) {
            uint8_t line[16];
            std::memset(line, 0xA0 + (i & 0x1F), 16);
            pc::WriteMemory(static_cast<uint16_t>(extraBlock_ + i), 0, line, 16);
        }
        header = static_cast<uint16_t>(header + 1 + settings.extraBlockParagraphs);
    }
    WriteBlock(Block{header, 'Z', 0, static_cast<uint16_t>(MEMORY_END - header - 1)});
    // Function 52h returns the list's address; the word just below it is where programs look for
    // the first block.
    PutWord(LIST_SEGMENT, LIST_OFFSET - 2, FIRST_BLOCK);
    previousDos = pc::SoftwareInterruptServiceOf(0x21);
    pc::RegisterSoftwareInterrupt(0x21, Dos);

}

FakeDos::~FakeDos() {
    // The old service goes back before `current` is cleared, because `Dos` uses that pointer
    // unchecked.
    pc::RegisterSoftwareInterrupt(0x21, previousDos);
    current = nullptr;
    if (hadMachine_) setenv("MORVAK_MACHINE", oldMachine_.c_str(), 1);
    else unsetenv("MORVAK_MACHINE");
    // Comes after the setting is restored, so the next machine is built from the old value.
    pc::ResetMachine();
}

int FakeDos::EmsPagesInUse() const {
    if (settings.emsKilobytes == 0) return 0;
    pc::Registers r;
    r.ax = 0x4200;
    pc::Interrupt(0x67, r);
    // EMS function 42h returns all pages in DX and the free ones in BX.
    return r.dx - r.bx;
}

int FakeDos::XmsKilobytesInUse() const {
    if (settings.xmsKilobytes == 0) return 0;
    pc::Registers r;
    r.ax = 0x4310;
    pc::Interrupt(0x2F, r);
    pc::Registers query;
    query.ax = 0x0800;
    // Interrupt 2Fh gave the driver's entry point in ES:BX; its function 08h returns the free
    // kilobytes in DX.
    pc::FarCall(r.es, r.bx, query);
    return static_cast<int>(settings.xmsKilobytes) - query.dx;
}

std::vector<uint8_t> FakeDos::Conventional() const {
    std::vector<uint8_t> memory(MEMORY_END * 16u);
    for (uint32_t i = 0; i < memory.size(); i += 0x8000) {
        pc::ReadMemory(static_cast<uint16_t>(i >> 4), 0, memory.data() + i, 0x8000);
    }
    return memory;
}

// From here on `Chain` fails, so allocating gives error 7, and freeing or resizing this very block
// gives error 9.
void FakeDos::Damage(uint16_t header) {
    const uint8_t bad = 'X';
    pc::WriteMemory(header, 0, &bad, 1);
}

}  // namespace fake_dos
