#!/usr/bin/python3
"""A read-only mirror of a folder that answers like a dying network share:
every folder listing takes DELAY seconds, and so do the open and the first
read of each file whose name contains "slow".

    slow_share.py SOURCE MOUNTPOINT DELAY
"""
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class SlowShare(Operations):
    def __init__(self, root, delay):
        self.root = root
        self.delay = delay
        self.first_read = set()
        self.lock = threading.Lock()

    def _real(self, path):
        return os.path.join(self.root, path.lstrip('/'))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {k: getattr(st, k) for k in (
            'st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size', 'st_uid')}

    def readdir(self, path, fh):
        time.sleep(self.delay)
        return ['.', '..'] + os.listdir(self._real(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        if 'slow' in os.path.basename(path):
            time.sleep(self.delay)
        fh = os.open(self._real(path), os.O_RDONLY)
        with self.lock:
            self.first_read.add(fh)
        return fh

    def read(self, path, size, offset, fh):
        with self.lock:
            first = fh in self.first_read
            self.first_read.discard(fh)
        if first and 'slow' in os.path.basename(path):
            time.sleep(self.delay)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        with self.lock:
            self.first_read.discard(fh)
        os.close(fh)
        return 0


if __name__ == '__main__':
    FUSE(SlowShare(sys.argv[1], float(sys.argv[3])), sys.argv[2], foreground=True, nothreads=False, ro=True)
