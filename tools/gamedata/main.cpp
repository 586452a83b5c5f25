// gamedata DIR: writes every image, sound, music and stage file of the game into DIR.
#include <cstdio>
#include <string>

bool WriteImages(const std::string& dir);
bool WriteSounds(const std::string& dir);
bool WriteMusic(const std::string& dir);
bool WriteScripts(const std::string& dir);

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gamedata OUTPUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = WriteImages(dir);
    ok = WriteSounds(dir) && ok;
    ok = WriteMusic(dir) && ok;
    ok = WriteScripts(dir) && ok;
    if (!ok) {
        std::fprintf(stderr, "gamedata: could not write the data files into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
