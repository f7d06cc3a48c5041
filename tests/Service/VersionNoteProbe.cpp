// A program that does nothing; its build gives it a version note for VersionTest to read.
int main()
{
    return 0;
}
