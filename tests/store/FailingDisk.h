#pragma once
// A disk that refuses writes on demand, under every SQLite file the test program opens: a shim
// around SQLite's own file layer (a VFS made the default), as SQLite's own tests inject I/O
// errors. A store already open fails as it would when its disk goes read-only or full under it.
namespace qx71::store::test {

class FailingDisk {
  public:
    // Puts the shim under SQLite (once; it passes everything through until told otherwise).
    static void Install();
    // From now on every write and sync fails (SQLITE_IOERR), or none does.
    static void Refuse(bool refuse);
    // Lets `commits` more transactions reach the disk, then refuses as Refuse(true).
    static void RefuseAfter(int commits);
};

}  // namespace qx71::store::test
