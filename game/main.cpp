// The program's entry point hands over to the game's own main routine.
int GameMain();

int main()
{
    return GameMain() == 0 ? 0 : 1;
}
