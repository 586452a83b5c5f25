namespace plat {
// Keeps the platform library non-empty until the kernel services land.
int PlatformLayerVersion() { return 1; }
}
