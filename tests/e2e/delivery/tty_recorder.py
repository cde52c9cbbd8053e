# The program inside a terminal under test: puts its terminal in raw mode (no echo, no line editing,
# no signal keys, so a Ctrl+V arrives as the byte 0x16) and appends every byte it reads to the file
# named by its argument. The file is created only once raw mode is on, so its existence tells that
# the terminal's input is being recorded.
import os
import sys
import termios
import tty


def main():
    out = sys.argv[1]
    fd = sys.stdin.fileno()
    tty.setraw(fd, termios.TCSANOW)
    with open(out + ".part", "wb", buffering=0) as f:
        os.replace(out + ".part", out)
        while True:
            data = os.read(fd, 4096)
            if not data:
                break
            f.write(data)


if __name__ == "__main__":
    main()
