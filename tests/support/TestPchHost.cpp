// Only carries the test programs' precompiled headers.
int main()
{
    return 0;
}
