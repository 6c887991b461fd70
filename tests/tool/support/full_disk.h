// A filesystem that can be filled: a tmpfs of a few pages, mounted in this
// test program's own mount namespace, so nothing outside the program sees it
// and it goes when the program ends. Mounting needs root, as the suite runs.
#pragma once

#include <QString>
#include <QTemporaryDir>

class FullDisk {
  public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    // "" when mounted; otherwise why not.
    QString error() const { return error_; }
    QString path() const { return dir_.path(); }
    // Takes every free byte with a filler file; true when the filesystem
    // then refused a write for want of space.
    bool fill();
    // Gives the filler's bytes back.
    void release();

  private:
    QTemporaryDir dir_;
    QString error_;
    bool mounted_ = false;
};
