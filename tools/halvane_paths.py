"""The tools' one rule for paths in a run folder, as the program keeps it.

The folder the user names may lie behind links; it is opened once, and everything inside it is
reached relative to that descriptor without following a link: a link, a FIFO or a device
planted at one of the names is refused with a line that names it, never followed and never
waited on. Whole files are written to a new file made exclusively beside the target and
renamed over it, so a reader never sees half of one and nothing outside the folder changes."""

import errno
import os
import stat

NEW_SUFFIX = ".new"  # RunFileLayout.h's kNewFileSuffix

_NOT_FOLLOWED = os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC


class Refused(OSError):
    """A name that is not what the tool may use, with the line that says why."""

    def __init__(self, path, why, code=errno.EINVAL):
        super().__init__(code, why, path)
        self.line = f"{path}: {why}"

    def __str__(self):
        return self.line


def _why(code):
    return {errno.ELOOP: "a link, which is never followed",
            errno.ENXIO: "not a regular file (a FIFO, device or socket)",
            errno.ENOTDIR: "not a folder",
            errno.EISDIR: "a folder, not a file"}.get(code, os.strerror(code))


def _refused(path, error):
    return Refused(path, _why(error.errno), error.errno)


def open_folder(path):
    """The folder as the user named it (links followed: that is the user's choice)."""
    try:
        return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        raise _refused(path, e) from None


def open_subfolder(folder, name, shown, create=False):
    """The folder `name` inside the open `folder`, made first when `create`; never a link."""
    if create:
        try:
            os.mkdir(name, 0o777, dir_fd=folder)
        except FileExistsError:
            pass
        except OSError as e:
            raise _refused(shown, e) from None
    try:
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                       dir_fd=folder)
    except OSError as e:
        code = e.errno
        # With O_DIRECTORY a link is ENOTDIR like a file; the line says which.
        if code == errno.ENOTDIR and os.path.islink(shown):
            code = errno.ELOOP
        raise Refused(shown, _why(code), code) from None


def check_subfolder(parent, name):
    """Refuses the folder `name` in the folder named `parent` unless it is a folder, not a link."""
    folder = open_folder(parent)
    try:
        os.close(open_subfolder(folder, name, os.path.join(parent, name)))
    finally:
        os.close(folder)


def open_regular(folder, name, shown, flags=os.O_RDONLY, mode=0o666):
    """A regular file inside the open folder, never through a link, never waiting on a FIFO."""
    try:
        fd = os.open(name, flags | _NOT_FOLLOWED, mode, dir_fd=folder)
    except OSError as e:
        raise _refused(shown, e) from None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        code = errno.EISDIR if stat.S_ISDIR(st.st_mode) else errno.ENXIO
        raise Refused(shown, _why(code), code)
    os.set_blocking(fd, True)
    return fd


def open_file(path, mode="rb"):
    """A file object for reading `path`: its folder as named, the file itself by the rule."""
    folder = open_folder(os.path.dirname(path) or ".")
    try:
        fd = open_regular(folder, os.path.basename(path), path)
    finally:
        os.close(folder)
    return os.fdopen(fd, mode)


def exists(folder, name):
    """Anything at the name, a dangling link included."""
    try:
        os.stat(name, dir_fd=folder, follow_symlinks=False)
        return True
    except FileNotFoundError:
        return False


def replace_whole(folder, name, pieces, shown, force=True):
    """Writes `pieces` (bytes or an iterable of bytes) as `name` in the open `folder`, whole or
    not at all. An existing file is kept unless `force`; a link or anything else that is not a
    regular file at the name is refused, never written through or replaced."""
    try:
        st = os.stat(name, dir_fd=folder, follow_symlinks=False)
    except FileNotFoundError:
        st = None
    if st is not None and not stat.S_ISREG(st.st_mode):
        code = (errno.ELOOP if stat.S_ISLNK(st.st_mode) else
                errno.EISDIR if stat.S_ISDIR(st.st_mode) else errno.ENXIO)
        raise Refused(shown, "not a regular file (a link or something else); not replaced",
                      code)
    if st is not None and not force:
        raise Refused(shown, "exists; not written over (--force replaces it)", errno.EEXIST)
    temporary = name + NEW_SUFFIX
    # Left by a write that was cut short, or planted: removed as it is, a link as a link.
    try:
        os.unlink(temporary, dir_fd=folder)
    except FileNotFoundError:
        pass
    except OSError as e:
        raise _refused(shown + NEW_SUFFIX, e) from None
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NOT_FOLLOWED, 0o644,
                     dir_fd=folder)
    except OSError as e:
        raise _refused(shown + NEW_SUFFIX, e) from None
    done = False
    try:
        with os.fdopen(fd, "wb") as f:
            for piece in ([pieces] if isinstance(pieces, (bytes, bytearray)) else pieces):
                f.write(piece)
            f.flush()
            os.fsync(f.fileno())
        if force:
            os.replace(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
        else:
            # Fails if anything came to stand at the name meanwhile.
            try:
                os.link(temporary, name, src_dir_fd=folder, dst_dir_fd=folder,
                        follow_symlinks=False)
            except FileExistsError:
                raise Refused(shown, "exists; not written over (--force replaces it)",
                              errno.EEXIST) from None
        done = True
    except OSError as e:
        if isinstance(e, Refused):
            raise
        raise Refused(shown, e.strerror or str(e), e.errno or errno.EIO) from None
    finally:
        try:
            os.unlink(temporary, dir_fd=folder)
        except OSError:
            pass
    return done
