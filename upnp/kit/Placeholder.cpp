// Kit placeholder so the library target has a source until the kit lands.
namespace upnpkit_placeholder {}
