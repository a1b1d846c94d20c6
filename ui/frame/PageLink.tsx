/** One entry of the side navigation: a link to the page's address that switches in place. */
import type { PageId } from "./pageList";
import type { IconComponent } from "./pieces";

export function PageLink({ item, current, goTo }: { item: { id: PageId; label: string; icon: IconComponent }; current: boolean; goTo: (page: PageId) => void }) {
  const IconOf = item.icon;
  return (
    <a
      href={`#${item.id}`}
      className="rig-page-link mantine-focus-auto"
      aria-current={current ? "page" : undefined}
      style={{ fontWeight: current ? 600 : 500 }}
      onClick={(event) => {
        event.preventDefault();
        goTo(item.id);
      }}
    >
      <span className="rig-page-link-icon">
        <IconOf width={18} height={18} strokeWidth={1.75} aria-hidden="true" />
      </span>
      <div className="rig-page-link-body">
        <span className="rig-page-link-label">{item.label}</span>
      </div>
    </a>
  );
}
